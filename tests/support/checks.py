"""The tally of a scripted test: each check prints "ok:" or "FAIL:" with
what it checked, and the summary closes with "N passed, N failed" and gives
the script's exit code."""

failures = []
passed = []


def check(ok, what):
    if ok:
        passed.append(what)
        print("ok:", what, flush=True)
    else:
        failures.append(what)
        print("FAIL:", what, flush=True)


def summary():
    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0
