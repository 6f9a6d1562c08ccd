#!/usr/bin/python3
"""The verify benchmark (see bench/README.md): `velkdownloader-cli verify` of the benchmark game
once it is downloaded, first intact (every byte read and checked chunk by chunk, nothing
fetched), then with three chunks damaged (only those fetched again and written into their
places, then the file checked whole). It reports the read rate of the intact check, the time of
the repair and the bytes nginx served for each."""

import argparse
import datetime
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the game, the servers and the fresh homes are the download bench's)

MIB = bench.MIB


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(bench.REPO, "build-bench"))
    parser.add_argument("--quick", action="store_true", help="the game of about 100 MiB")
    parser.add_argument("--runs", type=int, default=0, help="runs of each case (default 3)")
    parser.add_argument("--connections", type=int, default=6)
    parser.add_argument("--seed", default="velk-bench-1")
    return parser.parse_args()


def served_bytes(log_path, since):
    """Body bytes nginx sent since byte `since` of its access log."""
    total = 0
    with open(log_path) as f:
        f.seek(since)
        for line in f:
            parts = line.split()
            if len(parts) >= 7:
                total += int(parts[3])
    return total


def damage(downloads, game, chunks=3):
    """Flips one byte in `chunks` chunks of the first file, spread over it; their numbers."""
    path, size, _, digests = game.files[0]
    full = next(os.path.join(folder, name) for folder, _, names in os.walk(downloads)
                for name in names if os.path.join(folder, name).endswith("/" + path))
    picked = sorted({0, len(digests) // 2, len(digests) - 1})[:chunks]
    with open(full, "r+b") as f:
        for chunk in picked:
            at = min(chunk * bench.CHUNK + 4321, size - 1)
            f.seek(at)
            byte = f.read(1)
            f.seek(at)
            f.write(bytes([byte[0] ^ 0x5A]))
    return picked


def drop_caches():
    """Empties the page cache (root only), so that the next read comes from the disk; False
    when the kernel does not let us."""
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def game_paths(downloads, game):
    return [next(os.path.join(folder, name) for folder, _, names in os.walk(downloads)
                 for name in names if os.path.join(folder, name).endswith("/" + path))
            for path, *_ in game.files]


def read_rate(paths, digest=False):
    """MiB/s of reading the files whole in 8 MiB blocks, with an MD5 of them when `digest`."""
    total, start = 0, time.monotonic()
    for path in paths:
        md5 = hashlib.md5() if digest else None
        with open(path, "rb", buffering=0) as f:
            while True:
                block = f.read(8 * MIB)
                if not block:
                    break
                total += len(block)
                if md5:
                    md5.update(block)
    return total / MIB / (time.monotonic() - start)


def scan_seconds(env):
    """From the program's log: the seconds from the game's fresh details (when the engine takes
    the verify) to the line that counts the repaired chunks, for the last verify in the log."""
    path = os.path.join(env["XDG_DATA_HOME"], "VelkDownloader", "output.log")
    try:
        with open(path, "rb") as f:
            lines = f.read().decode("utf-16-le", "replace").splitlines()
    except OSError:
        return None
    starts = [i for i, line in enumerate(lines) if "Verifying the files of" in line]
    if not starts:
        return None
    begun = ended = None
    for line in lines[starts[-1]:]:
        parts = line.split()
        if len(parts) < 2:
            continue
        if begun is None and "Received full details for game" in line:
            begun = float(parts[1])
        elif begun is not None and "chunks repaired" in line:
            ended = float(parts[1])
            break
    return ended - begun if begun is not None and ended is not None else None


def run(program_args, env, log_path, output):
    since = os.path.getsize(log_path) if os.path.exists(log_path) else 0
    os.sync()
    start = time.monotonic()
    with open(output, "ab") as out:
        status = subprocess.run(program_args, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, timeout=bench.LIMIT_S).returncode
    wall = time.monotonic() - start
    return status, wall, served_bytes(log_path, since)


def repaired_line(output):
    with open(output, "rb") as f:
        lines = f.read().decode("utf-8", "replace").splitlines()
    found = [line for line in lines if "chunks repaired" in line]
    return found[-1].strip() if found else "(no line)"


def main():
    args = parse_args()
    build = os.path.abspath(args.build)
    kind = "quick" if args.quick else "full"
    runs = args.runs or (1 if args.quick else 3)
    game = bench.Game(build, kind, args.seed)
    game.prepare()
    run_root = os.path.join(build, "run")
    shutil.rmtree(run_root, ignore_errors=True)
    os.makedirs(run_root)
    program = os.path.join(build, "cli", "velkdownloader-cli")
    nginx = bench.Nginx(os.path.join(run_root, "nginx"), game.content)
    samples = {}
    references = {}
    try:
        base = nginx.base("unthrottled")
        store = bench.Store(game.games_json, base)
        try:
            store_env = {"VELKDOWNLOADER_API_URL": store.urls["api"],
                         "VELKDOWNLOADER_SITE_URL": store.urls["site"],
                         "VELKDOWNLOADER_CA_FILE": store.urls["ca_file"]}
            home, env = bench.make_home(run_root)
            env = dict(os.environ, **env, **store_env)
            downloads = os.path.join(home, "downloads")
            os.makedirs(downloads)
            output = os.path.join(home, "output.txt")
            status, wall, _ = run(
                [program, "--connections", str(args.connections), "--folder", downloads,
                 "velkdownloader://" + bench.GAME], env, nginx.access_log(), output)
            if status != 0:
                raise RuntimeError("the download failed; see %s" % output)
            bench.note("downloaded %.0f MiB in %.2f s" % (game.total / MIB, wall))
            verify = [program, "verify", "--connections", str(args.connections),
                      "velkdownloader://" + bench.GAME]
            paths = game_paths(downloads, game)
            cold = drop_caches()
            references = {"disk read (cold)": read_rate(paths) if cold else None,
                          "one MD5 (warm)": read_rate(paths, digest=True)}
            cases = ("intact", "intact-cold", "repair") if cold else ("intact", "repair")
            for number in range(runs):
                for case in cases:
                    picked = damage(downloads, game) if case == "repair" else []
                    if case == "intact-cold":
                        drop_caches()
                    status, wall, served = run(verify, env, nginx.access_log(), output)
                    scan = scan_seconds(env)
                    ok, why = (False, "exit %d" % status) if status != 0 else \
                        bench.check_result(game, downloads)
                    line = repaired_line(output)
                    samples.setdefault(case, []).append({
                        "wall": wall, "scan": scan, "served": served, "ok": ok, "why": why,
                        "damaged": picked, "said": line})
                    bench.note("%-11s run %d: %6.2f s wall, %s s checking, %9d bytes fetched, "
                               "%s%s" % (case, number + 1, wall,
                                         "%.2f" % scan if scan else "-", served, line,
                                         "" if ok else " FAILED: " + why))
        finally:
            store.stop()
    finally:
        nginx.stop()
    lines = ["game: %d files, %.1f MiB, %d MiB chunks; %d runs; %s" % (
        len(game.files), game.total / MIB, bench.CHUNK // MIB, runs,
        datetime.datetime.now().strftime("%Y-%m-%d %H:%M")),
        "%-11s %9s %11s %13s %16s %4s" % ("case", "wall s", "checking s", "read MiB/s",
                                          "bytes fetched", "ok")]
    for case, rows in samples.items():
        wall = statistics.median(r["wall"] for r in rows)
        scans = [r["scan"] for r in rows if r["scan"]]
        scan = statistics.median(scans) if scans else None
        served = statistics.median(r["served"] for r in rows)
        lines.append("%-11s %9.2f %11s %13s %16d %4s" % (
            case, wall, "%.2f" % scan if scan else "-",
            "%.1f" % (game.total / MIB / scan) if scan else "-", served,
            "yes" if all(r["ok"] for r in rows) else "NO"))
    for name, rate in references.items():
        lines.append("(reference: %s of the game's files: %s MiB/s)" % (
            name, "%.1f" % rate if rate else "not measured"))
    lines.append("(checking: from the game's fresh details to the line that counts the repaired "
                 "chunks, in the program's log; the read rate is the game's size over it)")
    size = game.files[0][1]
    damaged = samples["repair"][0]["damaged"]
    expected = sum(min(bench.CHUNK, size - chunk * bench.CHUNK) for chunk in damaged)
    lines.append("(repair: chunks %s of the first file damaged; their %d bytes are what should "
                 "be fetched)" % (", ".join(str(c) for c in damaged), expected))
    text = "\n".join(lines) + "\n"
    print(text, end="")
    results = os.path.join(build, "results")
    os.makedirs(results, exist_ok=True)
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    with open(os.path.join(results, "%s-verify-%s.json" % (stamp, kind)), "w") as f:
        json.dump({"game": kind, "runs": runs, "samples": samples, "table": text}, f, indent=1)
    shutil.rmtree(run_root, ignore_errors=True)
    return 0 if all(r["ok"] for rows in samples.values() for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
