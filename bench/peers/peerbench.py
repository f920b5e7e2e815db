#!/usr/bin/env python3
"""Small measuring helpers for bench/peers.sh (standard library only).

Subcommands (times are printed in seconds, one number per line):
  free-port                      a TCP port on 127.0.0.1 that is free now
  put-each URL USER PASS DIR [LIMIT]
                                 one PUT per DIR/*.vcf to URL + name, one
                                 connection each; prints the elapsed time.
                                 Stops after LIMIT seconds (default 600) and
                                 then prints the cards done and exits 3
  startup PORT USER PASS PATH -- CMD...
                                 runs CMD, then asks GET PATH every
                                 millisecond until it answers 200; prints the
                                 time from the start of CMD to that answer
  run -- CMD...                  time of CMD from its start to its exit
  idle PID LIMIT                 waits until PID has used under 5 % of one
                                 core during one second; exits 1 after LIMIT
                                 seconds
  rss PID...                     sum of VmRSS of the processes, in KiB
  listener PORT                  process id that listens on the TCP port
  median X...                    the median of the numbers

Every loop here is bounded: put-each stops at the first refused PUT or at its
time limit, startup
gives up after its time limit (STARTUP_LIMIT, default 120 s).
"""

import base64
import http.client
import os
import socket
import statistics
import subprocess
import sys
import time


def auth_header(user, password):
    token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    return "Basic " + token


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def split_url(url):
    # http://127.0.0.1:PORT/path/
    rest = url[len("http://"):]
    hostport, _, path = rest.partition("/")
    host, _, port = hostport.partition(":")
    return host, int(port or 80), "/" + path


def put_each(url, user, password, folder, limit="600"):
    host, port, path = split_url(url)
    names = sorted(n for n in os.listdir(folder) if n.endswith(".vcf"))
    bodies = []
    for n in names:
        with open(os.path.join(folder, n), "rb") as f:
            bodies.append((n, f.read()))
    headers = {"Authorization": auth_header(user, password),
               "Content-Type": "text/vcard; charset=utf-8"}
    limit = float(limit)
    start = time.perf_counter()
    for done, (name, body) in enumerate(bodies):
        if time.perf_counter() - start > limit:
            print("%d %.6f" % (done, time.perf_counter() - start))
            return 3
        conn = http.client.HTTPConnection(host, port, timeout=60)
        conn.request("PUT", path + name, body=body, headers=headers)
        answer = conn.getresponse()
        answer.read()
        conn.close()
        if answer.status not in (200, 201, 204):
            print("PUT %s%s: %d %s" % (path, name, answer.status, answer.reason),
                  file=sys.stderr)
            return 1
    print("%.6f" % (time.perf_counter() - start))
    return 0


def ask(port, path, header):
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        conn.request("GET", path, headers={"Authorization": header})
        answer = conn.getresponse()
        answer.read()
        conn.close()
        return answer.status
    except (OSError, http.client.HTTPException):
        return None


def startup(port, user, password, path, command):
    header = auth_header(user, password)
    limit = float(os.environ.get("STARTUP_LIMIT", "120"))
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    while time.perf_counter() - start < limit:
        if ask(port, path, header) == 200:
            elapsed = time.perf_counter() - start
            proc.wait(timeout=limit)
            print("%.6f" % elapsed)
            return 0
        time.sleep(0.001)
    proc.kill()
    print("nothing answered 200 on port %d within %.0f s" % (port, limit), file=sys.stderr)
    return 1


def run(command):
    start = time.perf_counter()
    code = subprocess.run(command, stdout=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if code != 0:
        print("%s ended with %d" % (command[0], code), file=sys.stderr)
        return 1
    print("%.6f" % elapsed)
    return 0


def cpu_seconds(pid):
    with open("/proc/%s/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime


def idle(pid, limit):
    start = time.monotonic()
    try:
        last = cpu_seconds(pid)
        while time.monotonic() - start < float(limit):
            time.sleep(1.0)
            now = cpu_seconds(pid)
            if now - last < 0.05:
                return 0
            last = now
    except (OSError, IndexError, ValueError):
        return 0  # the process is gone: nothing left to wait for
    return 1


def rss(pids):
    total = 0
    for pid in pids:
        with open("/proc/%s/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
    print(total)
    return 0


def listener(port):
    # Inode of the listening socket, then the process that holds it.
    wanted = None
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    local, state, inode = fields[1], fields[3], fields[9]
                    if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                        wanted = "socket:[%s]" % inode
        except OSError:
            pass
    if wanted is None:
        return 1
    for pid in sorted((p for p in os.listdir("/proc") if p.isdigit()), key=int):
        try:
            for fd in os.listdir("/proc/%s/fd" % pid):
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == wanted:
                    print(pid)
                    return 0
        except OSError:
            continue
    return 1


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cmd, args = argv[1], argv[2:]
    if cmd == "free-port":
        print(free_port())
        return 0
    if cmd == "put-each":
        return put_each(*args)
    if cmd == "startup":
        sep = args.index("--")
        port, user, password, path = args[:sep]
        return startup(int(port), user, password, path, args[sep + 1:])
    if cmd == "run":
        return run(args[args.index("--") + 1:])
    if cmd == "idle":
        return idle(args[0], args[1])
    if cmd == "rss":
        return rss(args)
    if cmd == "listener":
        return listener(int(args[0]))
    if cmd == "median":
        print(statistics.median(float(a) for a in args))
        return 0
    print("unknown subcommand " + cmd, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
