#!/usr/bin/env python3
"""The installer and the updater's hand-off under wine, without a display.

    tests/win32/install_checks.py <windows build folder>

In a wine prefix of their own (<build>/wine-prefix-install, made once; wine's null graphics driver,
so that the installer's progress window needs no display):
- the installer of the build, run silently (/S) into a folder of the test's choosing: the program's
  files are in place, `wine reg query` shows the URL scheme's registration exactly, and the
  uninstaller removes the files, the shortcut and the keys again;
- an update over the installed version, handed over by the updater's code (the probe below) with
  the link kestravo://open/item?id=7, so that the installer sees /P /R /UPDATE /ARGS and the link
  exactly as the updater writes them; the installer is of the same script, around a stand-in
  program that records its command line: the files in the installed folder are replaced, and the
  program is started with the link as its single argument;
- the updater's hand-off as the program runs it (tests/win32/install_probe.cpp): the stand-in
  installer's command line is the updater's, with and without a link; a Windows Installer package
  starts <SYSTEMROOT>\\System32\\msiexec.exe (a stand-in under a test SYSTEMROOT) with the
  msiexec words; the calling program ends with 0.
Ends with "N passed, N failed". WINEDEBUG and WINEARCH come from the caller.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from checks import check, finish, wait_for

build = os.path.abspath(sys.argv[1])
source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LINK = "kestravo://open/item?id=7"
SCHEME_KEY = "HKEY_CURRENT_USER\\Software\\Classes\\kestravo"
UNINSTALL_KEY = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestravo"

os.environ["WINEPREFIX"] = prefix = os.path.join(build, "wine-prefix-install")
# No display: the null driver draws nothing. No menu entries of the real desktop for the shortcut.
os.environ.pop("DISPLAY", None)
os.environ.pop("WAYLAND_DISPLAY", None)
os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe="


def wine(*args, timeout=120, env=None):
    # Output through files, not pipes: wine's own helper processes, which outlive the program while
    # the server runs, would hold a pipe open.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(["wine"] + list(args), stdout=out, stderr=err, timeout=timeout, env=env).returncode
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(args, code, out.read().decode("utf-8", "replace"),
                                           err.read().decode("utf-8", "replace"))


def unix_path(path):
    """The prefix's file for a C: path (wine's own folders keep their case)."""
    assert path[:3].upper() == "C:\\", path
    return os.path.join(prefix, "drive_c", *path[3:].split("\\"))


def reg_values(*keys):
    """{(key, value name): (type, data)} of the keys and their subkeys, as one `wine reg query` each
    reads them (a missing key adds nothing); one wine start for all."""
    done = wine("cmd", "/c", " & ".join("reg query %s /s" % key for key in keys))
    values, current = {}, None
    for line in done.stdout.replace("\r", "").split("\n"):
        if line.startswith("HKEY_"):
            current = line.strip()
            continue
        match = re.match(r"^    (.*?)    (REG_\w+)    ?(.*)$", line)
        if match and current:
            name = "" if match.group(1) == "(Default)" else match.group(1)
            values[(current, name)] = (match.group(2), match.group(3))
    return values


def under(values, key):
    return {k: v for k, v in values.items() if k[0] == key or k[0].startswith(key + "\\")}


def read_record(path, seconds=30):
    if not wait_for(lambda: os.path.exists(path), seconds):
        return None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    return lines[0], lines[1:-1]  # the command line, then the system's split


def same_file(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        return x.read() == y.read()


def prepare_prefix():
    # The null graphics driver; and what an earlier run may have left.
    # (Keys without blanks: wine's quoting of the one argument would break inner quotes.)
    wine("cmd", "/c", "reg add HKEY_CURRENT_USER\\Software\\Wine\\Drivers /v Graphics /d null /f & "
         "reg delete %s /f & reg delete %s /f" % (SCHEME_KEY, UNINSTALL_KEY))
    for folder in (os.path.join(prefix, "drive_c", "kv-apps"), os.path.join(prefix, "drive_c", "kv-root"),
                   unix_path(local_app_data + "\\Programs\\Kestravo")):
        shutil.rmtree(folder, ignore_errors=True)


def expected_registration(exe):
    return {
        (SCHEME_KEY, ""): ("REG_SZ", "URL:com.kestravo.desktop protocol"),
        (SCHEME_KEY, "URL Protocol"): ("REG_SZ", ""),
        (SCHEME_KEY + "\\DefaultIcon", ""): ("REG_SZ", exe + ",0"),
        (SCHEME_KEY + "\\shell\\open\\command", ""): ("REG_SZ", '"' + exe + '" "%1"'),
    }


def installer_checks(installer, stage):
    folder_w = "C:\\kv-apps\\Kestravo"
    folder = unix_path(folder_w)
    exe = folder_w + "\\kestravo.exe"
    done = wine(installer, "/S", "/D=" + folder_w)
    check("the installer runs silently (/S) and ends with 0", done.returncode == 0, done.stderr[-300:])
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    check("the program's files are in the chosen folder, with the uninstaller",
          names == ["WebView2Loader.dll", "kestravo.exe", "uninstall.exe"], str(names))
    check("the installed program is the one that records the package kind \"nsis\"",
          os.path.isfile(os.path.join(folder, "kestravo.exe"))
          and same_file(os.path.join(folder, "kestravo.exe"), os.path.join(build, "nsis", "kestravo.exe")))
    shortcut = os.path.join(unix_path(programs_menu), "Kestravo.lnk")
    check("a Start-menu shortcut is made", os.path.isfile(shortcut), shortcut)
    both = reg_values(SCHEME_KEY, UNINSTALL_KEY)
    values = under(both, SCHEME_KEY)
    check("`reg query` shows the scheme's keys and values exactly", values == expected_registration(exe),
          "%s\nexpected %s" % (values, expected_registration(exe)))
    uninstall = under(both, UNINSTALL_KEY)
    check("the uninstall entry names the folder and the uninstaller",
          uninstall.get((UNINSTALL_KEY, "InstallLocation")) == ("REG_SZ", folder_w)
          and uninstall.get((UNINSTALL_KEY, "UninstallString")) == ("REG_SZ", '"' + folder_w + '\\uninstall.exe"'),
          str(uninstall))

    # The uninstaller runs from a copy of itself in the temporary folder and returns at once.
    done = wine(os.path.join(folder, "uninstall.exe"), "/S")
    # Files first (cheap to look at), then the keys, which go last.
    gone = wait_for(lambda: not os.path.exists(folder) and not os.path.exists(shortcut), 60) and wait_for(
        lambda: reg_values(SCHEME_KEY, UNINSTALL_KEY) == {}, 30)
    check("the uninstaller removes the files, the folder, the shortcut and the keys", gone,
          "folder %s, keys %s" % (os.listdir(folder) if os.path.exists(folder) else None,
                                  reg_values(SCHEME_KEY, UNINSTALL_KEY)))

    # An installed version in the chosen folder, then the update as the updater hands it over: the
    # probe starts the installer with "/P /R /UPDATE /ARGS" and the link in rule-N form.
    wine(installer, "/S", "/D=" + folder_w)
    with open(update_installer, "rb") as f:
        code, output, got = hand_off(f.read(), [LINK])
    check("the updater hands the update over and ends with 0", code == 0 and output == "cleanup\n",
          "exit %s, output %r" % (code, output))
    check("the update (/P /R /UPDATE /ARGS) starts the program with the link as its single argument",
          got and got[1] == [exe, LINK], str(got))
    check("its command line is the installed program, quoted, and the link as the updater wrote it",
          got and got[0] == '"%s" "%s"' % (exe, LINK), str(got))
    check("the update replaced the program in the installed folder, and installed nowhere else",
          same_file(os.path.join(folder, "kestravo.exe"), os.path.join(stage, "kestravo.exe"))
          and not os.path.exists(unix_path(local_app_data + "\\Programs\\Kestravo")))
    check("the registration is the same after the update", reg_values(SCHEME_KEY) == expected_registration(exe))
    wine(os.path.join(folder, "uninstall.exe"), "/S")
    wait_for(lambda: not os.path.exists(folder), 60)


def hand_off(package_bytes, args, system_root=None):
    """Runs the probe on a package; returns (exit code, probe output, the record)."""
    record = os.path.join(prefix, "drive_c", "kv-record.txt")
    if os.path.exists(record):
        os.remove(record)
    package = os.path.join(prefix, "drive_c", "kv-package")
    with open(package, "wb") as f:
        f.write(package_bytes)
    env = dict(os.environ, KV_COMMAND_LINE_RECORD="C:\\kv-record.txt", KV_PROBE_PACKAGE="C:\\kv-package")
    if system_root:
        env["KV_PROBE_SYSTEMROOT"] = system_root  # wine resets SystemRoot in every process
    probe = os.path.join(build, "tests", "win32_install_probe.exe")
    done = wine(probe, *args, env=env)
    if done.returncode != 0 and not done.stdout:
        # The probe prints before every end of its own; nothing at all means wine did not get it
        # running (seen once under load, while the previous hand-off's installer was still ending).
        print("the probe did not run (exit %s): %s; once more" % (done.returncode, done.stderr.strip()[-500:]))
        time.sleep(2)
        done = wine(probe, *args, env=env)
    return done.returncode, done.stdout.replace("\r", ""), read_record(record)


def hand_off_checks():
    with open(os.path.join(build, "tests", "win32_command_line_recorder.exe"), "rb") as f:
        recorder = f.read()
    folder_pattern = re.escape(temp) + r"\\Kestravo-0\.2\.0-updater-[A-Za-z0-9]{6}"
    for args, words in (([], "/P /R /UPDATE /ARGS"), ([LINK], '/P /R /UPDATE /ARGS "%s"' % LINK)):
        code, output, got = hand_off(recorder, args)
        label = " with the link" if args else " without a link"
        check("the hand-off runs the cleanup hook and ends with 0" + label,
              code == 0 and output == "cleanup\n", "exit %s, output %r" % (code, output))
        program = folder_pattern + r"\\Kestravo-0\.2\.0-installer\.exe"
        check("the stand-in installer's command line is the updater's" + label,
              got and re.fullmatch('"%s" %s' % (program, re.escape(words)), got[0]), str(got))
        check("its split gives the words and the link back" + label,
              got and got[1][1:] == ["/P", "/R", "/UPDATE", "/ARGS"] + args, str(got))

    # A Windows Installer package: msiexec of SYSTEMROOT, a stand-in there.
    root = os.path.join(prefix, "drive_c", "kv-root", "System32")
    os.makedirs(root, exist_ok=True)
    shutil.copy(os.path.join(build, "tests", "win32_command_line_recorder.exe"), os.path.join(root, "msiexec.exe"))
    msi = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 504
    for args, launch in (([], '""'), ([LINK], '"%s"' % LINK)):
        code, output, got = hand_off(msi, args, system_root="C:\\kv-root")
        label = " with the link" if args else " without a link"
        check("an MSI package: the hand-off ends with 0" + label, code == 0 and output == "cleanup\n",
              "exit %s, output %r" % (code, output))
        words = (r"/i %s\\Kestravo-0\.2\.0-installer\.msi /passive /promptrestart AUTOLAUNCHAPP=True "
                 r"LAUNCHAPPARGS=%s") % (folder_pattern, re.escape(launch))
        check("msiexec of SYSTEMROOT sees the msiexec words" + label,
              got and got[1][0].lower() == "c:\\kv-root\\system32\\msiexec.exe"
              and re.fullmatch(r'("?)[Cc]:\\kv-root\\System32\\msiexec\.exe\1 ' + words, got[0]), str(got))


try:
    local_app_data = programs_menu = temp = None
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        subprocess.run(["wineboot", "-i"], capture_output=True, timeout=300)
        subprocess.run(["wineserver", "-w"], timeout=300)
    # One server for every wine start of this script.
    subprocess.run(["wineserver", "-p"])
    folders = wine("cmd", "/c", "echo %LOCALAPPDATA%& echo %APPDATA%& echo %TEMP%").stdout.replace("\r", "")
    local_app_data, app_data, temp = [line.strip() for line in folders.split("\n")[:3]]
    programs_menu = app_data + "\\Microsoft\\Windows\\Start Menu\\Programs"
    prepare_prefix()
    installer = os.path.join(build, "Kestravo_0.1.0_x64-setup.exe")
    check("the build made the installer", os.path.isfile(installer), installer)
    # The same script around a stand-in program that records how it was started.
    work = tempfile.mkdtemp(prefix="kv-installer-")
    stage = os.path.join(work, "stage")
    shutil.copytree(os.path.join(build, "nsis", "stage"), stage)
    shutil.copy(os.path.join(build, "tests", "win32_command_line_recorder.exe"), os.path.join(stage, "kestravo.exe"))
    update_installer = os.path.join(work, "update-setup.exe")
    made = subprocess.run(["cmake", "-DKV_STAGE=" + stage, "-DKV_NSI=" + os.path.join(source, "cmake", "packaging", "nsis", "installer.nsi"),
                           "-DKV_CONFIG=" + os.path.join(build, "generated", "nsis", "config.nsh"),
                           "-DKV_OUTFILE=" + update_installer, "-P",
                           os.path.join(source, "cmake", "packaging", "nsis_installer.cmake")],
                          capture_output=True, text=True)
    check("the installer script builds around a stand-in program", made.returncode == 0, made.stdout + made.stderr)
    if os.path.isfile(installer) and made.returncode == 0:
        installer_checks(installer, stage)
    hand_off_checks()
    shutil.rmtree(work, ignore_errors=True)
finally:
    subprocess.run(["wineserver", "-k"], capture_output=True)

finish()
