"""Loading the module, and reading, writing, converting and drawing through
it, changes no signal action of the process: the actions of every signal
(as sigaction gives them) and the signal lines of /proc/self/status are the
same before the import and after the work.  In a fresh interpreter, since
the other tests' process has the module loaded already."""

import os
import subprocess
import sys

SCRIPT = r"""
import ctypes, os, signal, sys

libc = ctypes.CDLL(None, use_errno=True)

def actions():
    # Each signal's action as sigaction gives it: the handler, the first
    # word of the mask (the kernel's whole mask; the C library's sigset_t
    # is longer, and the rest of it is not filled) and the flags, at their
    # places in the C library's struct sigaction on 64-bit Linux; and the
    # kernel's summary lines.
    got = {}
    for sig in range(1, signal.NSIG):
        buf = ctypes.create_string_buffer(512)
        if libc.sigaction(sig, None, buf) == 0:
            got[sig] = (buf.raw[0:16], buf.raw[136:140])
    with open("/proc/self/status") as status:
        got["status"] = [l for l in status if l.startswith(("SigIgn", "SigCgt"))]
    return got

# The C library takes a signal of its own (for set*id calls on every
# thread) when the process starts its first thread: started here first.
import threading
first = threading.Thread(target=lambda: None)
first.start()
first.join()

before = actions()
import numpy as np
after_numpy = actions()
import tamrin
after_import = actions()

work = sys.argv[1]
values = np.zeros((1, 300, 400, 3), dtype=np.float32)
values[..., 2] = 1
kvx = os.path.join(work, "f.kvx")
tamrin.write_kvx(kvx, values, title="t")
field = tamrin.read(kvx)
tamrin.convert(kvx, os.path.join(work, "f.npy"))
tamrin.convert(kvx, os.path.join(work, "f.vti"))
if hasattr(tamrin, "render"):
    tamrin.render(field, os.path.join(work, "f.png"), legend=True)
try:
    tamrin.read(os.path.join(work, "missing.vio"))
except Exception:
    pass
after_work = actions()

def changed(a, b):
    return sorted(str(k) for k in set(a) | set(b) if a.get(k) != b.get(k))

# NumPy may set its own handlers; the module's load and work are measured
# against what the process had once NumPy was in.
print("import:", changed(after_numpy, after_import))
print("work:", changed(after_numpy, after_work))
"""


def test_loading_and_using_the_module_changes_no_signal_action(tmp_path):
    run = subprocess.run([sys.executable, "-c", SCRIPT, str(tmp_path)], capture_output=True,
                         text=True, env=os.environ.copy(), timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["import: []", "work: []"], run.stdout + run.stderr
