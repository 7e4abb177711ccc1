"""The processes a test starts, each in a process group of its own, so that ending one ends all
it started too; and a list of them, so that nothing outlives the test, even when it is killed."""

import ctypes
import os
import subprocess
import time

_started = []


def spawn(args, **options):
    """subprocess.Popen in a new session (its own process group), remembered for stop_all()."""
    process = subprocess.Popen(args, start_new_session=True, **options)
    _started.append(process)
    return process


def _ended(process, within):
    """Whether the child has ended, without reaping it: while it is a zombie its process group
    cannot be handed to anyone else, so signalling the group stays safe."""
    deadline = time.monotonic() + within
    while True:
        if os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)


def stop(process, grace=5.0):
    """Ends a child started with start_new_session=True, and everything it started."""
    if process is None or process.returncode is not None:
        return
    try:
        if not _ended(process, 0):
            os.killpg(process.pid, 15)
            if not _ended(process, grace):
                os.killpg(process.pid, 9)
                _ended(process, grace)
        os.killpg(process.pid, 9)  # what the group left behind
    except (ProcessLookupError, ChildProcessError):
        pass
    process.wait()


def adopt_orphans():
    """Makes this process the one that reaps what its children leave behind (the accessibility
    registry outlives the bus that started it by a moment): else they stay zombies under an init
    that, in a container, may never reap them."""
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def stop_all():
    """Stops every process spawn() started that still runs, the last started first, then reaps
    the orphans that came to this process."""
    while _started:
        stop(_started.pop())
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                break
        except ChildProcessError:
            break
