#!/usr/bin/python3
"""Converts many vector-field files with Dask: tamrin.convert runs on every
file, spread over the workers of a cluster, and the files that failed come
back with their reasons while the others go on.

    convert_with_dask.py [--scheduler ADDRESS] [--format kvx|vti|npy] OUTDIR FILE...

Without --scheduler a local cluster of 4 workers on this machine does the
work; with the address of a running scheduler (tcp://host:8786) the same
script runs on a real cluster, whose workers need tamrin importable and the
files under the same paths.  Exit status 0 when every file converted.
"""

import argparse
import os
import sys

from dask.distributed import Client, LocalCluster


def convert_one(src, outdir, fmt):
    """Converts one file into outdir: (src, None), or (src, the reason) when
    it failed.  A bad file fails alone; it never ends the worker."""
    import tamrin

    name = os.path.splitext(os.path.basename(src))[0] + "." + fmt
    try:
        tamrin.convert(src, os.path.join(outdir, name), format=fmt)
        return src, None
    except (OSError, ValueError, MemoryError) as error:
        return src, f"{type(error).__name__}: {error}"


def convert_all(client, files, outdir, fmt="kvx"):
    """Converts files on the client's cluster; {src: reason} of the failed."""
    futures = client.map(convert_one, files, outdir=outdir, fmt=fmt, pure=False)
    return {src: reason for src, reason in client.gather(futures) if reason}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--format", default="kvx", choices=["kvx", "vti", "npy"])
    parser.add_argument("outdir")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args(argv)
    os.makedirs(args.outdir, exist_ok=True)
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=4, threads_per_worker=1))
    with client:
        failed = convert_all(client, args.files, args.outdir, args.format)
    for src, reason in sorted(failed.items()):
        print(f"{src}: {reason}", file=sys.stderr)
    print(f"{len(args.files) - len(failed)} converted, {len(failed)} failed", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
