"""The files a check's compiles read, for the build that makes the check once
(scripts/check-record): a check compiles with `flags(depfile)` and then calls `note(depfile)`,
which names what the compiler read in the list $KESTRA_CHECK_DEPS gives. Outside the build
(the variable unset) both do nothing."""
import os
import shlex

LIST = os.environ.get("KESTRA_CHECK_DEPS")


def flags(depfile):
    """The compiler's flags that write its depfile to `depfile`, when the build asks."""
    return ["-MD", "-MF", depfile] if LIST else []


def note(depfile, skip_under=None, out_list=None):
    """Appends the files the depfile names to the list (a path a line), leaving out those under
    `skip_under` (the check's own temporary tree)."""
    out_list = out_list or LIST
    if not out_list:
        return
    try:
        with open(depfile, encoding="utf-8") as f:
            text = f.read().replace("\\\n", " ")
    except OSError:
        return
    _, _, deps = text.partition(":")
    skip_under = os.path.realpath(skip_under) if skip_under else None
    with open(out_list, "a", encoding="utf-8") as out:
        for p in shlex.split(deps.replace("\\ ", "\0")):
            p = os.path.realpath(p.replace("\0", " "))
            if skip_under and (p == skip_under or p.startswith(skip_under + os.sep)):
                continue
            out.write(p + "\n")
