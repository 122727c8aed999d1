"""Prints the folder a module installed under the prefix given as the one
argument goes into, as this interpreter sees it: the first of its
site-packages folders (the system's, then the user's) that lies in the
prefix, so that the interpreter finds the module there without PYTHONPATH
(/usr/local gives /usr/local/lib/python3.11/dist-packages on Debian 12,
~/.local the user's site-packages).  For a prefix the interpreter does not
search, the prefix's own site-packages folder (a virtual environment's, or
one to name in PYTHONPATH), and the second line of the output says so."""

import os
import site
import sys
import sysconfig


def site_dir(prefix):
    prefix = os.path.realpath(prefix)
    searched = list(site.getsitepackages())
    if site.ENABLE_USER_SITE:
        searched.append(site.getusersitepackages())
    for folder in searched:
        # A folder of the prefix's own lib/, not of a prefix inside it
        # (/usr/local/lib/... is not /usr's).
        inside = os.path.relpath(os.path.realpath(folder), prefix)
        if inside.split(os.sep)[0] == "lib":
            return folder, True
    scheme = "venv" if "venv" in sysconfig.get_scheme_names() else "posix_prefix"
    return sysconfig.get_path("platlib", scheme, vars={"base": prefix, "platbase": prefix}), False


if __name__ == "__main__":
    folder, found = site_dir(sys.argv[1])
    print(folder)
    if not found:
        print(f"{sys.executable} does not search {folder}: add it to PYTHONPATH")
