#!/usr/bin/python3
"""A TCP relay that breaks links on command, for the soak (bench/soak.py).

It listens on 127.0.0.1 and forwards every connection to a target port. A connection whose server
answers "101" is a WebSocket link: the relay then reads the server's frames one by one and acts on
the text frames that hold a "soak" member instead of forwarding them:
  {"soak": "fin"}     closes both sides with a FIN
  {"soak": "rst"}     resets the client's side (SO_LINGER 0) and closes the server's
  {"soak": "cut"}     forwards the frame's header and half its payload, then closes both sides
  {"soak": "close"}   sends a close frame (1001) to the client, closes both sides once the client
                      has closed or after two seconds
  {"soak": "flood", "ident": I, "count": N, "bytes": B}  sends N large frames of an unknown action
  {"soak": "stall"}   stops forwarding both ways (pings go unanswered) until the client closes
  {"soak": "mark", "name": N}  calls the relay's on_mark(N) and forwards nothing
Every other connection (HTTP requests, file downloads) is forwarded byte for byte.

With hold_marker set, the relay also serves as an engine relay: once the client has sent bytes
holding that marker, the server's next answer is held back hold_seconds (a long command).

Run as a script: fault_relay.py TARGET_PORT prints the listening port and relays until killed.
"""
import json
import socket
import struct
import sys
import threading
import time


def _recv_exact(sock, count, buffer):
    while len(buffer) < count:
        chunk = sock.recv(max(65536, count - len(buffer)))
        if not chunk:
            return False
        buffer.extend(chunk)
    return True


class FaultRelay:
    def __init__(self, target_port, hold_marker=None, hold_seconds=0.0, on_mark=None):
        self.target_port = target_port
        self.hold_marker = hold_marker.encode() if hold_marker else None
        self.hold_seconds = hold_seconds
        self.on_mark = on_mark or (lambda name: None)
        self.faults = {}
        self.links = 0
        self.lock = threading.Lock()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _count(self, kind):
        with self.lock:
            self.faults[kind] = self.faults.get(kind, 0) + 1

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        try:
            server = socket.create_connection(("127.0.0.1", self.target_port))
        except OSError:
            client.close()
            return
        for sock in (client, server):
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        state = {"stalled": False, "closed": False, "hold": False}
        threading.Thread(target=self._client_to_server, args=(client, server, state),
                         daemon=True).start()
        self._server_to_client(client, server, state)

    @staticmethod
    def _close_both(client, server, state):
        state["closed"] = True
        for sock in (client, server):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    def _client_to_server(self, client, server, state):
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                if self.hold_marker and self.hold_marker in data:
                    state["hold"] = True
                if not state["stalled"]:
                    server.sendall(data)
        except OSError:
            pass
        if not state["closed"]:
            self._close_both(client, server, state)

    def _send_to_client(self, client, data, state):
        if state["hold"]:
            state["hold"] = False
            time.sleep(self.hold_seconds)
        client.sendall(data)

    def _server_to_client(self, client, server, state):
        try:
            head = bytearray()
            while b"\r\n\r\n" not in head:
                chunk = server.recv(65536)
                if not chunk:
                    raise OSError("closed")
                head.extend(chunk)
            if not head.startswith(b"HTTP/1.1 101"):
                self._send_to_client(client, bytes(head), state)
                while True:
                    chunk = server.recv(65536)
                    if not chunk:
                        break
                    self._send_to_client(client, chunk, state)
                raise OSError("closed")
            end = head.index(b"\r\n\r\n") + 4
            client.sendall(bytes(head[:end]))
            with self.lock:
                self.links += 1
            self._frames(client, server, state, bytearray(head[end:]))
        except OSError:
            pass
        if not state["closed"]:
            self._close_both(client, server, state)

    def _frames(self, client, server, state, buffer):
        while True:
            if not _recv_exact(server, 2, buffer):
                return
            size, offset = buffer[1] & 0x7F, 2
            if size == 126:
                if not _recv_exact(server, 4, buffer):
                    return
                size, offset = struct.unpack(">H", buffer[2:4])[0], 4
            elif size == 127:
                if not _recv_exact(server, 10, buffer):
                    return
                size, offset = struct.unpack(">Q", buffer[2:10])[0], 10
            if not _recv_exact(server, offset + size, buffer):
                return
            frame = bytes(buffer[: offset + size])
            del buffer[: offset + size]
            if state["stalled"]:
                continue
            command = self._command(frame[0], frame[offset:])
            if command is None:
                client.sendall(frame)
            elif not self._act(command, frame, offset, client, server, state):
                return

    @staticmethod
    def _command(first_byte, payload):
        if first_byte & 0x0F != 1 or b'"soak"' not in payload[:64]:
            return None
        try:
            return json.loads(payload)
        except ValueError:
            return None

    def _act(self, command, frame, offset, client, server, state):
        """Carries out a command; False once the connection is done with."""
        kind = command.get("soak")
        if kind == "mark":
            self.on_mark(command.get("name", ""))
            return True
        self._count(kind)
        if kind == "fin":
            self._close_both(client, server, state)
        elif kind == "rst":
            # SHUT_RD wakes the other direction's recv without sending anything; the last
            # close then aborts the connection.
            state["closed"] = True
            client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            client.shutdown(socket.SHUT_RD)
            server.shutdown(socket.SHUT_RDWR)
            client.close()
            server.close()
        elif kind == "cut":
            client.sendall(frame[: offset + (len(frame) - offset) // 2])
            self._close_both(client, server, state)
        elif kind == "close":
            client.sendall(b"\x88\x02" + struct.pack(">H", 1001))
            client.settimeout(2.0)
            state["stalled"] = True  # the client's close frame goes nowhere
            deadline = time.monotonic() + 2.0
            while not state["closed"] and time.monotonic() < deadline:
                time.sleep(0.02)
            if not state["closed"]:
                self._close_both(client, server, state)
        elif kind == "flood":
            filler = b"x" * int(command.get("bytes", 1_000_000))
            for i in range(int(command.get("count", 1))):
                # An action no one knows: taken in and dropped without a reply.
                payload = b'{"vexDriveMsgIdent": %d, "action": "floodFiller", "arg": "%s"}' % (
                    int(command.get("ident", 0)) + i, filler)
                client.sendall(b"\x81\x7f" + struct.pack(">Q", len(payload)) + payload)
            return True
        elif kind == "stall":
            state["stalled"] = True
            return True
        return False


def main():
    relay = FaultRelay(int(sys.argv[1]))
    print("fault relay listening on 127.0.0.1:%d" % relay.port, flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
