#!/usr/bin/python3
"""Stand-in automation engine: answers the agent's XML-RPC drive calls on 127.0.0.1.

Command line: the engine's own options; -driveport PORT is used (0 picks a free port), the others
are recorded. Statements given to "execute" (one per line):
  put <text>         writes the text to the output
  return <text>      sets the statement's ReturnValue
  capturescreen      writes a PNG screenshot into the run folder and names it in the output
  connect "<name>"   connects to a system under test of the connection list
  anything with "fail" fails the run and writes a failure screenshot
  standin:hang       never answers        standin:die       exits in the middle of the call
  standin:garbage    answers with text that is not XML-RPC
  standin:truncate   answers with half a document
  standin:wrongtype  answers with a string instead of the answer struct
The connection-list query answers the connection list.

Environment:
  STANDIN_ENGINE_SUTS=0|1|2        connected systems under test (default 1)
  STANDIN_ENGINE_SCREEN=WxH        size of the synthetic screen (default 64x48)
  STANDIN_ENGINE_SCREEN_SHAPE=bad  "GetScreen" answers a struct instead of the list
  STANDIN_ENGINE_IGNORE_QUIT=1     "Quit" is answered but ignored; a child process is started
  STANDIN_ENGINE_CALLS=FILE        one JSON line per received call (and one at start-up)
  STANDIN_ENGINE_PORT_FILE=FILE    the bound port is written there once the engine listens
  STANDIN_ENGINE_RESULTS=DIR       where runs go when no session is open (default: current folder)
"""
import base64
import datetime
import hashlib
import json
import os
import socketserver
import struct
import subprocess
import sys
import threading
import time
import xmlrpc.client
import zlib
from xmlrpc.server import SimpleXMLRPCRequestHandler, SimpleXMLRPCServer

CONNECTION_QUERY = "put the AllConnectionInfo into HostList\nreturn HostList"


def log(*parts, err=False):
    stream = sys.stderr if err else sys.stdout
    print("stand-in engine:", *parts, file=stream, flush=True)


def parse_options(argv):
    options, extra, i = {}, [], 0
    while i < len(argv):
        if argv[i].startswith("-") and i + 1 < len(argv):
            options[argv[i]] = argv[i + 1]
            i += 2
        else:
            extra.append(argv[i])
            i += 1
    return options, extra


def png_bytes(width, height, pixel):
    """An 8-bit RGB PNG, each pixel from pixel(x, y) -> (r, g, b)."""
    rows = b"".join(b"\x00" + bytes(c for x in range(width) for c in pixel(x, y))
                    for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def plain(value):
    """A JSON form of a received parameter for the call record."""
    if isinstance(value, xmlrpc.client.Binary):
        return {"base64": base64.b64encode(value.data).decode()}
    if isinstance(value, xmlrpc.client.DateTime):
        return {"datetime": value.value}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


class RawAnswer(Exception):
    """Ends a call with these bytes as the HTTP body instead of an XML-RPC answer."""

    def __init__(self, body):
        super().__init__("raw answer")
        self.body = body


class Engine:
    def __init__(self, options):
        self.options = options
        self.lock = threading.Lock()
        self.session = None
        self.connected = None
        self.run_number = 0
        self.shot_number = 0
        self.last_result = {"Status": "Idle"}
        suts = int(os.environ.get("STANDIN_ENGINE_SUTS", "1"))
        self.hosts = [{"Name": "standin-sut-%d" % (i + 1), "Status": "Connected"}
                      for i in range(suts)]
        self.hosts.append({"Name": "standin-offline", "Status": "Unavailable"})
        width, _, height = os.environ.get("STANDIN_ENGINE_SCREEN", "64x48").partition("x")
        self.screen_size = (int(width), int(height))
        self.quit_event = threading.Event()

    # ---- helpers ----

    def results_root(self):
        base = self.session or os.environ.get("STANDIN_ENGINE_RESULTS") or os.getcwd()
        return os.path.join(base, "Results")

    def new_run_folder(self):
        self.run_number += 1
        stamp = datetime.datetime.now().strftime("%Y%m%d_%H%M%S")
        folder = os.path.join(self.results_root(), "Run_%d_%s" % (self.run_number, stamp))
        os.makedirs(folder, exist_ok=True)
        return folder

    def screenshot(self, folder, stem):
        self.shot_number += 1
        name = "%s_%d.png" % (stem, self.shot_number)
        seed = self.shot_number
        with open(os.path.join(folder, name), "wb") as f:
            f.write(png_bytes(16, 12, lambda x, y: ((x * 16 + seed) % 256, y * 20 % 256, 128)))
        return name

    def run(self, statement):
        """Runs the statements; returns the answer struct."""
        folder = self.new_run_folder()
        # The echo line names no statement, so that a keyword in it cannot run into the
        # screenshot lines that follow.
        output, value, failed = [">>> run %d" % self.run_number], "", False
        for line in statement.split("\n"):
            words = line.strip()
            if words.startswith("put "):
                output.append(words[4:].strip().strip('"'))
            elif words.startswith("return "):
                value = words[7:].strip().strip('"')
            elif words.startswith("connect "):
                name = words[8:].strip().strip('"')
                if not any(h["Name"] == name and h["Status"] == "Connected" for h in self.hosts):
                    raise xmlrpc.client.Fault(2, "No connection named <%s>" % name)
                self.connected = name
                output.append("Connected to " + name)
            elif words == "capturescreen":
                output.append("Log  " + self.screenshot(folder, "Screen"))
            if "fail" in words:
                failed = True
                output.append("Statement failed: " + words)
                output.append("FAILURE  " + self.screenshot(folder, "Failure"))
        output.append("<<< done")
        log_file = os.path.join(folder, "LogFile.txt")
        with open(log_file, "w") as f:
            f.write("\n".join(output) + "\n")
        now = datetime.datetime.now().strftime("%Y%m%dT%H:%M:%S")
        result = {"Status": "Failure" if failed else "Success", "Errors": 1 if failed else 0,
                  "Successes": 0 if failed else 1, "Duration": 0.25, "LogFile": log_file,
                  "RunDate": xmlrpc.client.DateTime(now)}
        self.last_result = result
        return {"Output": "\n".join(output), "Result": result, "ReturnValue": value}

    # ---- the drive interface ----

    def execute(self, statement):
        if statement == CONNECTION_QUERY:
            return {"Output": "", "Result": {"Status": "Success"}, "ReturnValue": self.hosts}
        if statement == "standin:hang":
            self.quit_event.wait()
            return {"Output": "", "Result": {"Status": "Success"}, "ReturnValue": ""}
        if statement == "standin:die":
            log("dying in the middle of a call", err=True)
            os._exit(3)
        if statement == "standin:garbage":
            raise RawAnswer(b"this is not an XML-RPC answer\n")
        if statement == "standin:truncate":
            whole = xmlrpc.client.dumps(({"Output": "cut", "Result": {"Status": "Success"}},),
                                        methodresponse=True)
            raise RawAnswer(whole[: len(whole) // 2].encode())
        if statement == "standin:wrongtype":
            return "a string where the answer struct belongs"
        with self.lock:
            return self.run(statement)

    def ExecuteWithTimeout(self, timeout, statement):
        data = statement.data if isinstance(statement, xmlrpc.client.Binary) else statement
        if isinstance(data, bytes):
            data = data.decode("utf-8", "replace")
        return self.execute(data)

    def Update(self, timeout):
        return {"Output": "", "Result": self.last_result, "ReturnValue": ""}

    def StartSession(self, path):
        if path and not os.path.isdir(path):
            raise xmlrpc.client.Fault(3, "Suite folder <%s> not found" % path)
        self.session = path or None
        return "Session started %s" % path

    def EndSession(self, path):
        if self.session is None:
            raise xmlrpc.client.Fault(1, "No session is open")
        ended, self.session, self.connected = self.session, None, None
        return "Session ended %s" % ended

    def CaptureImage(self, arg):
        if self.connected is None:
            raise xmlrpc.client.Fault(4, "No system under test is connected")
        name = os.path.basename(str(arg.get("imageName", "")))
        if not name:
            raise xmlrpc.client.Fault(5, "No image name")
        folder = os.path.join(arg.get("path") or self.results_root(), "Images")
        os.makedirs(folder, exist_ok=True)
        full = os.path.join(folder, name)
        with open(full, "wb") as f:
            f.write(png_bytes(20, 10, lambda x, y: (x * 12 % 256, 90, y * 25 % 256)))
        return {"ImagePath": full, "SUT": self.connected}

    def GetScreen(self, arg):
        if self.connected is None:
            raise xmlrpc.client.Fault(4, "No system under test is connected")
        width, height = self.screen_size
        data = bytes(c for y in range(height) for x in range(width)
                     for c in (x * 4 % 256, y * 5 % 256, (x + y) % 256))
        if os.environ.get("STANDIN_ENGINE_SCREEN_SHAPE") == "bad":
            return {"data": xmlrpc.client.Binary(data), "rectangle": "all of it"}
        return [{"data": xmlrpc.client.Binary(data), "rectangle": [0, 0, width, height]}]

    def Quit(self, arg):
        if os.environ.get("STANDIN_ENGINE_IGNORE_QUIT") == "1":
            log("ignoring Quit")
            return ""
        log("quitting")
        self.quit_event.set()
        return ""


class Handler(SimpleXMLRPCRequestHandler):
    rpc_paths = ("/",)

    def log_message(self, fmt, *args):
        log(fmt % args)


class Server(socketserver.ThreadingMixIn, SimpleXMLRPCServer):
    daemon_threads = True

    def __init__(self, address, engine, calls_file):
        super().__init__(address, requestHandler=Handler, allow_none=True, logRequests=True)
        self.engine = engine
        self.calls_file = calls_file
        self.record_lock = threading.Lock()

    def record(self, entry):
        if not self.calls_file:
            return
        with self.record_lock, open(self.calls_file, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def _marshaled_dispatch(self, data, dispatch_method=None, path=None):
        try:
            params, method = xmlrpc.client.loads(data, use_builtin_types=False)
        except Exception as e:  # not our business to be strict: answer with a fault
            return xmlrpc.client.dumps(xmlrpc.client.Fault(1, "bad request: %s" % e),
                                       methodresponse=True).encode()
        self.record({"method": method, "params": plain(params)})
        log("call", method)
        function = getattr(self.engine, method, None)
        if method.startswith("_") or function is None:
            answer = xmlrpc.client.Fault(1, 'method "%s" is not supported' % method)
        else:
            try:
                answer = (function(*params),)
            except RawAnswer as raw:
                return raw.body
            except xmlrpc.client.Fault as fault:
                answer = fault
            except Exception as e:
                answer = xmlrpc.client.Fault(1, "%s:%s" % (type(e).__name__, e))
        return xmlrpc.client.dumps(answer, methodresponse=True, allow_none=True).encode()


def main():
    options, extra = parse_options(sys.argv[1:])
    port = int(options.get("-driveport", "5400"))
    engine = Engine(options)
    server = Server(("127.0.0.1", port), engine, os.environ.get("STANDIN_ENGINE_CALLS"))
    bound = server.server_address[1]

    child = None
    if os.environ.get("STANDIN_ENGINE_IGNORE_QUIT") == "1":
        child = subprocess.Popen(["sleep", "3600"], stdin=subprocess.DEVNULL)
    secret = os.environ.get("ORX_QRT_CLIENT_SECRET")
    argv = list(sys.argv[1:])
    for i, item in enumerate(argv[:-1]):
        if item == "-orx-auth-token":  # the record shows that a token came, not the token
            argv[i + 1] = "sha256:" + hashlib.sha256(argv[i + 1].encode()).hexdigest()
    server.record({"startup": {
        "argv": argv, "port": bound, "pid": os.getpid(),
        "child_pid": child.pid if child else None,
        "client_id": os.environ.get("ORX_QRT_CLIENT_ID"),
        "client_secret_sha256": hashlib.sha256(secret.encode()).hexdigest()
        if secret is not None else None,
        "stdin_is_null": os.path.samefile("/dev/stdin", os.devnull)
        if os.path.exists("/dev/stdin") else None,
    }})
    port_file = os.environ.get("STANDIN_ENGINE_PORT_FILE")
    if port_file:
        with open(port_file + ".tmp", "w") as f:
            f.write(str(bound))
        os.replace(port_file + ".tmp", port_file)
    log("listening on 127.0.0.1:%d" % bound)
    log("options %s" % " ".join(sorted(k for k in options if k != "-orx-auth-token")), err=True)

    serving = threading.Thread(target=server.serve_forever, daemon=True)
    serving.start()
    engine.quit_event.wait()
    time.sleep(0.05)  # lets the answer to "Quit" leave before the socket closes
    server.shutdown()
    server.server_close()
    log("stopped")


if __name__ == "__main__":
    main()
