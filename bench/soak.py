#!/usr/bin/python3
"""The soak: the agent against orx-standin for a long while, its link broken again and again.

The agent reaches the stand-in through bench/fault_relay.py and its engine (the stand-in engine)
through a second relay that holds back the answer of a "long" command. The stand-in plays one
generated scenario:
  floods     large frames sent while a long engine command runs
  drops      the link broken by the relay (FIN, RST, a cut in the middle of a frame, a close
             frame) or by the stand-in itself (a drop without closing handshake), the agent
             reconnecting each time; the stalls (pongs that never come) cost about 50 s each
             (30 s ping, 20 s pong limit), so they are few
  downloads  each started, cancelled at a random point, then repeated into its own folder
and ends with an "error" followed by a bare close (no closing handshake): the agent must exit.
Meanwhile orx-assets creates, changes, saves and publishes assets on the same stand-in.
Printed: the agent's descriptors, threads and RSS at the start, after each phase and at the end
(goal: flat within 5%), every downloaded folder compared with its source (goal: equal).
"""
import argparse
import collections
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fault_relay import FaultRelay  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOKEN = "soak-legacy-token"
LINK_FAULTS = ["fin", "rst", "cut", "close", "drop"]
SLOW_FILE = "slow/slow.bin"
LONG_COMMAND = "soak-long-command"


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default="build")
    p.add_argument("--drops", type=int, default=250, help="link drops (FIN, RST, cut, close, drop)")
    p.add_argument("--stalls", type=int, default=2, help="missing pongs (~50 s each)")
    p.add_argument("--downloads", type=int, default=100, help="downloads cancelled, then repeated")
    p.add_argument("--floods", type=int, default=20, help="floods during long engine commands")
    p.add_argument("--flood-frames", type=int, default=10)
    p.add_argument("--flood-bytes", type=int, default=8_000_000)
    p.add_argument("--command-seconds", type=float, default=5.0, help="a long command's length")
    p.add_argument("--cycles", type=int, default=100, help="orx-assets create/save/publish cycles")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--keep", action="store_true", help="keep the work folder")
    return p.parse_args()


def make_files(folder, count, rng):
    for i in range(count):
        sub = os.path.join(folder, "d%02d" % (i % 7))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "f%04d.bin" % i), "wb") as f:
            f.write(rng.randbytes(rng.choice([0, 1, 100, 4096, 20000, 150000])))


def wait_for_line(path, pattern, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                match = re.search(pattern, f.read(), re.M)
            if match:
                return match
        time.sleep(0.05)
    sys.exit("soak: no line %r in %s" % (pattern, path))


def sample(pid):
    targets = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            targets.append(re.sub(r"\[\d+\]$", "", os.readlink("/proc/%d/fd/%s" % (pid, fd))))
        except OSError:
            pass
    fds = len(targets)
    status = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            status[key] = value.strip()
    return {"fds": fds, "threads": int(status["Threads"]),
            "rss": int(status["VmRSS"].split()[0]) / 1024.0,
            "hwm": int(status["VmHWM"].split()[0]) / 1024.0, "targets": collections.Counter(targets)}


def drop_steps(kinds, first_link, rng):
    steps = []
    for i, kind in enumerate(kinds):
        if kind == "drop":
            steps.append({"drop": True})
        else:
            # The cut falls in the middle of this frame's payload.
            steps.append({"send": {"soak": kind, "pad": "p" * rng.randint(0, 3000)}})
        steps += [{"wait_connections": first_link + i + 1,
                   "timeout_s": 120 if kind == "stall" else 30},
                  {"wait_for": "register", "timeout_s": 30}]
    return steps


def download_steps(j, rng, version_id, agent_dir):
    ident = 1_000_000 + j * 10_000
    download = {"action": "download_asset", "vexDriveMsgIdent": ident,
                "arg": {"path": os.path.join(agent_dir, "dl-%04d" % j), "version_id": version_id}}
    again = dict(download, vexDriveMsgIdent=ident + 5000)
    return [{"send": download}, {"wait_reply": ident},
            {"sleep_ms": rng.randint(0, 1000)},
            {"send": {"action": "cancel_download_asset", "vexDriveMsgIdent": ident + 1}},
            {"wait_reply": ident + 1},
            {"poll": {"action": "download_asset_progress"}, "first_ident": ident + 2,
             "every_ms": 20, "until": {"status": 4}, "timeout_s": 30},
            {"send": again}, {"wait_reply": ident + 5000},
            {"poll": {"action": "download_asset_progress"}, "first_ident": ident + 5001,
             "every_ms": 50, "until": {"status": 2}, "timeout_s": 120}]


def flood_steps(k, args):
    ident = 50_000_000 + k * 1000
    return [{"send": {"vexDriveMsgIdent": ident, "cmd": "execute", "arg": "put " + LONG_COMMAND}},
            {"sleep_ms": 300},
            {"send": {"soak": "flood", "ident": ident + 1, "count": args.flood_frames,
                      "bytes": args.flood_bytes}},
            {"wait_reply": ident, "timeout_s": 120},
            {"send": {"vexDriveMsgIdent": ident + 999, "action": "readFile", "arg": {"path": "/"}}},
            {"wait_reply": ident + 999, "timeout_s": 120}]


def scenario(args, rng, version_id, agent_dir):
    """A warm-up round (one fault of each kind, one download, one flood) before the start sample:
    what the agent sets up on first use is not a leak."""
    steps = [{"wait_for": "register", "timeout_s": 60}, mark("cold")]
    # Both samples follow drops and a download, the floods' memory long given back.
    steps += flood_steps(0, args) + drop_steps(LINK_FAULTS, 1, rng)
    steps += download_steps(0, rng, version_id, agent_dir)
    steps += [{"sleep_ms": 2000}, mark("start")]
    for k in range(args.floods):
        steps += flood_steps(k + 1, args)
    steps.append(mark("floods"))
    kinds = [LINK_FAULTS[i % len(LINK_FAULTS)] for i in range(args.drops)] + ["stall"] * args.stalls
    rng.shuffle(kinds)
    steps += drop_steps(kinds, 1 + len(LINK_FAULTS), rng)
    steps.append(mark("drops"))
    for j in range(args.downloads):
        steps += download_steps(j + 1, rng, version_id, agent_dir)
    steps.append(mark("downloads"))
    steps += [{"sleep_ms": 2000}, mark("end"), {"sleep_ms": 3000},
              {"send": {"error": "soak over"}}, {"drop": True}]
    return steps


def mark(name):
    return {"send": {"soak": "mark", "name": name}}


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                            **kwargs)
    if result.returncode != 0:
        raise RuntimeError("%s: %s%s" % (" ".join(command[:1] + command[-3:]), result.stdout,
                                         result.stderr))
    return result.stdout


def authoring_cycles(args, port, work, rng, outcome):
    """create, then change, lock, save, publish and unlock, once per cycle; each asset downloaded
    afresh at the end and compared with its authoring folder."""
    tool = [os.path.join(args.build, "src/assets_cli/orx-assets"), "--compatibility-mode",
            "--token", TOKEN, "--no-ssl", "-s", "127.0.0.1:%d" % port]
    authoring, check = os.path.join(work, "authoring"), os.path.join(work, "authoring-check")
    os.makedirs(check)
    start, done, failures = time.monotonic(), 0, []
    for c in range(args.cycles):
        name = "cycle-%03d" % c
        folder = os.path.join(authoring, name)
        try:
            make_files(folder, 12, rng)
            assets = tool + ["--suite-root-folder", authoring]
            run(assets + ["create", folder, "--type", "Generic"])
            with open(os.path.join(folder, "d01", "f0001.bin"), "ab") as f:
                f.write(b"changed")
            os.remove(os.path.join(folder, "d02", "f0002.bin"))
            with open(os.path.join(folder, "added.txt"), "w") as f:
                f.write("added in cycle %d\n" % c)
            run(assets + ["lock", name])
            run(assets + ["save", name])
            run(assets + ["publish", name, "version-2"])
            run(assets + ["unlock", name])
            changes = run(assets + ["report-changes", name]).strip()
            if changes and "No changes" not in changes:
                raise RuntimeError("%s: changes after publishing: %s" % (name, changes))
            run(tool + ["--suite-root-folder", check, "download", name])
            diff = subprocess.run(["diff", "-rq", folder, os.path.join(check, name),
                                   "--exclude=.jir"], capture_output=True, text=True)
            if diff.returncode != 0:
                raise RuntimeError("%s differs:\n%s" % (name, diff.stdout))
            done += 1
        except RuntimeError as e:
            failures.append(str(e))
    outcome.update(done=done, failures=failures, seconds=time.monotonic() - start)


class Marks:
    def __init__(self, pid_holder):
        self.samples, self.times, self.pid_holder = [], {}, pid_holder
        self.event = threading.Condition()

    def __call__(self, name):
        with self.event:
            self.times[name] = time.monotonic()
            if self.pid_holder:
                self.samples.append((name, sample(self.pid_holder[0])))
            self.event.notify_all()

    def wait(self, name, seconds):
        with self.event:
            return self.event.wait_for(lambda: name in self.times, seconds)


def main():
    args = parse_args()
    args.build = os.path.abspath(args.build)
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="orx-soak-")
    children = []
    try:
        soak(args, rng, work, children)
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
                child.wait()
        if args.keep:
            print("work folder kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def start(children, command, out, **kwargs):
    with open(out, "w") as f:
        child = subprocess.Popen(command, stdout=f, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, **kwargs)
    children.append(child)
    return child


def soak(args, rng, work, children):
    standin_bin = os.path.join(args.build, "tools/standin/orx-standin")
    source = os.path.join(work, "src", "soak-download")
    make_files(source, 120, rng)
    os.makedirs(os.path.join(source, "slow"))
    with open(os.path.join(source, SLOW_FILE), "wb") as f:  # 1 KiB per 20 ms: about 1.3 s
        f.write(rng.randbytes(64 * 1024))
    store = os.path.join(work, "store")
    importer = start(children, [standin_bin, "--quiet", "--no-register", "--asset-storage", store,
                                "--import-asset", "soak-download=" + source],
                     os.path.join(work, "import.txt"))
    version_id = wait_for_line(os.path.join(work, "import.txt"),
                               r"^orx-standin imported soak-download as /.*/versions/(\S+)").group(1)
    wait_for_line(os.path.join(work, "import.txt"), "listening")
    importer.kill()
    importer.wait()

    # The engine, reached through a relay that makes "long" commands.
    port_file = os.path.join(work, "engine.port")
    start(children, ["/usr/bin/python3", os.path.join(ROOT, "tools/standin/standin_engine.py"),
                     "-driveport", "0"], os.path.join(work, "engine.txt"), cwd=work,
          env=dict(os.environ, STANDIN_ENGINE_PORT_FILE=port_file,
                   STANDIN_ENGINE_RESULTS=os.path.join(work, "results")))
    wait_for_line(port_file, r"\d+")
    engine_relay = FaultRelay(int(open(port_file).read()), hold_marker=LONG_COMMAND,
                              hold_seconds=args.command_seconds)

    agent_dir = os.path.join(work, "agent")
    os.makedirs(agent_dir)
    scenario_file = os.path.join(work, "scenario.json")
    with open(scenario_file, "w") as f:
        json.dump(scenario(args, rng, version_id, agent_dir), f)
    standin_out = os.path.join(work, "standin.txt")
    standin = start(children, [standin_bin, "--quiet", "--legacy-token", TOKEN, "--asset-storage",
                               store, "--file-slow", SLOW_FILE, "--scenario", scenario_file],
                    standin_out)
    port = int(wait_for_line(standin_out, r"listening on ws://127\.0\.0\.1:(\d+)").group(1))

    pid_holder = []
    marks = Marks(pid_holder)
    relay = FaultRelay(port, on_mark=marks)
    agent_log = os.path.join(work, "agent.log")
    agent = start(children, [os.path.join(args.build, "src/agent/orx-agent"), "--compatibility-mode",
                             "--token", TOKEN, "--no-ssl", "-s", "127.0.0.1:%d" % relay.port,
                             "--design-mode", "--no-start-qrt", "-n", "soak",
                             "-e", os.path.join(ROOT, "tools/standin/standin_engine.py"),
                             "-p", str(engine_relay.port), "--suite-root-folder", agent_dir],
                  os.path.join(work, "agent.out"), env=dict(os.environ, AGENT_LOG_FILE=agent_log))
    pid_holder.append(agent.pid)
    began = time.monotonic()
    if not marks.wait("cold", 60):
        sys.exit("soak: the agent did not register\n" + open(standin_out).read()[-2000:])

    outcome = {}
    authoring = threading.Thread(target=authoring_cycles, args=(args, port, work, rng, outcome))
    authoring.start()
    code = standin.wait()
    finished = time.monotonic()
    try:
        agent_status = agent.wait(60)
    except subprocess.TimeoutExpired:
        agent_status = "still running 60 s after the bare close"
    exited = time.monotonic() - finished
    authoring.join()
    report(args, work, marks, relay, standin_out, code, agent_status, exited, began, outcome,
           source, agent_dir)


def report(args, work, marks, relay, standin_out, code, agent_status, exited, began, outcome,
           source, agent_dir):
    print("soak: %d link drops (%s), %d missing pongs, %d cancelled downloads, %d floods of %d x %d "
          "bytes during %.0f s commands, %d orx-assets cycles" %
          (args.drops, "/".join(LINK_FAULTS), args.stalls, args.downloads, args.floods,
           args.flood_frames, args.flood_bytes, args.command_seconds, args.cycles))
    previous = began
    for name in ["cold", "start", "floods", "drops", "downloads", "end"]:
        if name in marks.times:
            print("  %-10s at %7.1f s (%6.1f s)" % (name, marks.times[name] - began,
                                                   marks.times[name] - previous))
            previous = marks.times[name]
    print("  relay faults: %s; links through the relay: %d" %
          (", ".join("%s %d" % kv for kv in sorted(relay.faults.items())), relay.links))
    print("  %-10s %6s %8s %9s %9s" % ("sample", "fds", "threads", "RSS MiB", "peak MiB"))
    for name, s in marks.samples:
        print("  %-10s %6d %8d %9.1f %9.1f" % (name, s["fds"], s["threads"], s["rss"], s["hwm"]))
    samples = dict(marks.samples)
    ok = code == 0
    if "start" in samples and "end" in samples:
        a, b = samples["start"], samples["end"]
        for key in ["fds", "threads", "rss"]:
            change = (b[key] - a[key]) * 100.0 / a[key]
            flat = abs(change) <= 5.0
            ok = ok and flat
            print("  %-8s start %8.1f end %8.1f: %+6.1f%% (goal: within 5%%) %s" %
                  (key, a[key], b[key], change, "ok" if flat else "MISSED"))
        for label, counts in [("more", b["targets"] - a["targets"]),
                              ("fewer", a["targets"] - b["targets"])]:
            if counts:
                print("    descriptors %s at the end: %s" % (label, dict(counts)))
    print("  scenario: %s" % ("complete" if code == 0 else "FAILED (exit %s)" % code))
    if code != 0:
        print("    " + "\n    ".join(open(standin_out).read().splitlines()[-8:]))
    print("  agent after the bare close following \"error\": exit %s after %.1f s" %
          (agent_status, exited))
    ok = ok and agent_status == 0
    folders = sorted(d for d in os.listdir(agent_dir) if d.startswith("dl-"))
    unequal = []
    for d in folders:
        diff = subprocess.run(["diff", "-rq", source, os.path.join(agent_dir, d, "soak-download"),
                               "--exclude=.jir", "--exclude=.jirignore"],
                              capture_output=True, text=True)
        if diff.returncode != 0:
            unequal.append(d + ": " + (diff.stdout + diff.stderr).strip()[:300])
    print("  downloaded folders equal to their source: %d of %d (goal: all %d)" %
          (len(folders) - len(unequal), len(folders), args.downloads + 1))
    for line in unequal:
        print("    " + line)
    ok = ok and not unequal and len(folders) == args.downloads + 1
    print("  orx-assets cycles: %d of %d done in %.0f s, each re-downloaded and equal" %
          (outcome.get("done", 0), args.cycles, outcome.get("seconds", 0)))
    for failure in outcome.get("failures", [])[:5]:
        print("    " + failure[:500])
    ok = ok and outcome.get("done") == args.cycles
    print("soak: " + ("all goals met" if ok else "GOALS MISSED"))
    if not ok:
        print("  agent log: " + os.path.join(work, "agent.log") + (" (kept with --keep)"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
