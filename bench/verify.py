#!/usr/bin/python3
"""The verify benchmark (see bench/README.md): `velkdownloader-cli verify` of the benchmark game
once it is downloaded, first intact (every byte read and checked chunk by chunk, nothing
fetched), then with three chunks damaged (only those fetched again and written into their
places, then the file checked whole). It reports the read rate of the intact check, the time of
the repair and the bytes nginx served for each."""

import argparse
import datetime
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
    samples = {"intact": [], "repair": []}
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
            for number in range(runs):
                for case in ("intact", "repair"):
                    picked = damage(downloads, game) if case == "repair" else []
                    status, wall, served = run(verify, env, nginx.access_log(), output)
                    ok, why = (False, "exit %d" % status) if status != 0 else \
                        bench.check_result(game, downloads)
                    line = repaired_line(output)
                    samples[case].append({"wall": wall, "served": served, "ok": ok, "why": why,
                                          "damaged": picked, "said": line})
                    bench.note("%-6s run %d: %6.2f s, %7.1f MiB/s read, %9d bytes fetched, %s%s"
                               % (case, number + 1, wall, game.total / MIB / wall, served, line,
                                  "" if ok else " FAILED: " + why))
        finally:
            store.stop()
    finally:
        nginx.stop()
    lines = ["game: %d files, %.1f MiB, %d MiB chunks; %d runs; %s" % (
        len(game.files), game.total / MIB, bench.CHUNK // MIB, runs,
        datetime.datetime.now().strftime("%Y-%m-%d %H:%M")),
        "%-7s %9s %10s %16s %4s" % ("case", "wall s", "MiB/s", "bytes fetched", "ok")]
    for case, rows in samples.items():
        wall = statistics.median(r["wall"] for r in rows)
        served = statistics.median(r["served"] for r in rows)
        lines.append("%-7s %9.2f %10.1f %16d %4s" % (
            case, wall, game.total / MIB / wall, served,
            "yes" if all(r["ok"] for r in rows) else "NO"))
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
