#!/usr/bin/env python3
"""The module check passes the built module and fails copies of it with one fault each.

    check_module_pe_faults.py CHECKER MODULE PIPL_BIN
"""
import os
import subprocess
import sys
import tempfile


def run_check(checker, module, pipl):
    result = subprocess.run([sys.executable, checker, module, "--pipl", pipl],
                            capture_output=True, text=True)
    return result.returncode, result.stdout


def main():
    checker, module, pipl = sys.argv[1:4]
    original = open(module, "rb").read()
    pipl_bytes = open(pipl, "rb").read()
    if pipl_bytes not in original:
        print("the module does not hold the PiPL bytes")
        return 1
    # Every copy is changed: debug information may hold one besides the resource.
    name_at = pipl_bytes.index(b"Velmo Speed")
    changed_pipl = pipl_bytes[:name_at] + b"W" + pipl_bytes[name_at + 1:]

    faults = {
        "a changed PiPL byte": (original.replace(pipl_bytes, changed_pipl),
                                "differs from the generator"),
        "a non-system import": (original.replace(b"msvcrt.dll\0", b"libgcc.dll\0"),
                                "not a system dll"),
        "a renamed export": (original.replace(b"PluginDataEntryFunction2\0",
                                              b"PluginDataEntryFunction3\0"), "exports are"),
    }

    failures = 0
    code, output = run_check(checker, module, pipl)
    if code != 0:
        print("the built module fails the check:\n" + output)
        failures += 1
    with tempfile.TemporaryDirectory() as folder:
        for what, (data, expected) in faults.items():
            if data == original:
                print("could not plant %s" % what)
                failures += 1
                continue
            copy = os.path.join(folder, "VelmoSpeed.aex")
            open(copy, "wb").write(data)
            code, output = run_check(checker, copy, pipl)
            caught = code == 1 and expected in output.lower()
            print("%s: %s" % (what, "caught" if caught else "MISSED"))
            if not caught:
                print(output)
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
