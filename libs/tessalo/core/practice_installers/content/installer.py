#!/usr/bin/env python3
# -*- coding: utf-8 -*-
# Pellory 助手实战项目安装器（@KIND@）。
# 只新建缺少的文件，从不覆盖或删除已有文件；任何检查不通过都会在写入前停止。
# 用法：python3 installer.py [--parent 目录] [--no-open]

import argparse
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys

PACKS = json.loads(r'''@PACKS@''')
BUNDLE = @BUNDLE@
FOLDERS = ("资料", "成果")
OPEN_TIMEOUT_SECONDS = 30


class Stop(Exception):
    pass


def home_dir():
    return os.path.realpath(os.path.expanduser("~"))


def check_parent(parent):
    if not os.path.isabs(parent):
        raise Stop("安装位置必须是完整路径：" + parent)
    parts = parent.split(os.sep)
    if ".." in parts:
        raise Stop("安装位置不能包含“..”：" + parent)
    parent = os.path.normpath(parent)
    if parent == os.sep:
        raise Stop("不能安装到磁盘根目录。")
    if parent == home_dir() or parent == os.path.normpath(os.path.expanduser("~")):
        raise Stop("不能直接安装到个人文件夹，请使用其中的子文件夹。")
    # Every existing folder on the way must be a real folder: a link could send the
    # projects somewhere the user did not choose.
    current = os.sep
    for part in [p for p in parent.split(os.sep) if p]:
        current = os.path.join(current, part)
        kind = kind_of(current)
        if kind is None:
            break
        if kind == "link":
            raise Stop("路径中有符号链接：" + current)
        if kind != "dir":
            raise Stop("路径中有同名文件，不是文件夹：" + current)
    return parent


def kind_of(path):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(st.st_mode):
        return "link"
    if stat.S_ISDIR(st.st_mode):
        return "dir"
    if stat.S_ISREG(st.st_mode):
        return "file"
    return "other"


def check_pack(pack):
    files, hashes = pack["files"], pack["hashes"]
    if sorted(files) != sorted(hashes):
        raise Stop("安装包内容不完整：" + pack["id"])
    for rel, text in files.items():
        if hashlib.sha256(text.encode("utf-8")).hexdigest() != hashes[rel]:
            raise Stop("安装包校验失败，请重新下载：" + rel)
        if os.path.isabs(rel) or ".." in rel.split("/"):
            raise Stop("安装包中的路径无效：" + rel)


def plan_project(parent, pack):
    """Checks one project folder and returns what has to be created; writes nothing."""
    check_pack(pack)
    root = os.path.join(parent, pack["folder"])
    kind = kind_of(root)
    if kind not in (None, "dir"):
        raise Stop("已有同名文件或链接，不是项目文件夹：" + root)
    if kind == "dir":
        marker = os.path.join(root, ".pellory-project.json")
        if kind_of(marker) == "file":
            try:
                with open(marker, "r", encoding="utf-8") as f:
                    owner = json.load(f).get("id")
            except (OSError, ValueError, AttributeError):
                owner = None
            if owner != pack["id"]:
                raise Stop("同名文件夹属于另一个项目：" + root)
    dirs, new_files, reused = [], [], []
    wanted_dirs = set(FOLDERS)
    for rel in pack["files"]:
        pieces = rel.split("/")
        for i in range(1, len(pieces)):
            wanted_dirs.add("/".join(pieces[:i]))
    for rel in sorted(wanted_dirs, key=lambda d: (d.count("/"), d)):
        path = os.path.join(root, *rel.split("/"))
        kind = kind_of(path)
        if kind is None:
            dirs.append(rel)
        elif kind != "dir":
            raise Stop("应为文件夹，但已有文件或链接：" + path)
    for rel, text in sorted(pack["files"].items()):
        path = os.path.join(root, *rel.split("/"))
        kind = kind_of(path)
        if kind is None:
            new_files.append(rel)
        elif kind != "file":
            raise Stop("已有同名文件夹或链接：" + path)
        else:
            with open(path, "rb") as f:
                if f.read() != text.encode("utf-8"):
                    raise Stop("已有文件与安装包内容不同，未做修改：" + path)
            reused.append(rel)
    return {"pack": pack, "root": root, "dirs": dirs, "files": new_files, "reused": reused}


def write_project(plan):
    root, pack = plan["root"], plan["pack"]
    created = []
    if kind_of(root) is None:
        os.mkdir(root)
    for rel in plan["dirs"]:
        os.mkdir(os.path.join(root, *rel.split("/")))
        created.append(rel + "/")
    for rel in plan["files"]:
        path = os.path.join(root, *rel.split("/"))
        # "x": never replaces a file that appeared since the check.
        with open(path, "x", encoding="utf-8", newline="") as f:
            f.write(pack["files"][rel])
            f.flush()
            os.fsync(f.fileno())
        created.append(rel)
    return created


def find_codex():
    found = shutil.which("codex")
    if found:
        return found
    bundled = "/Applications/Codex.app/Contents/Resources/codex"
    return bundled if os.access(bundled, os.X_OK) else None


def request_open(root, no_open):
    if no_open:
        return {"open_status": "skipped_for_file_check"}
    codex = find_codex()
    if codex is None:
        return {"open_status": "failed", "open_exit_code": None}
    try:
        done = subprocess.run([codex, "app", root], timeout=OPEN_TIMEOUT_SECONDS,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired):
        return {"open_status": "failed", "open_exit_code": None}
    return {"open_status": "requested" if done.returncode == 0 else "failed", "open_exit_code": done.returncode}


def receipt(plan, created, opened):
    out = {
        "status": "installed" if created else "already_installed",
        "project": plan["pack"]["folder"],
        "new_project_directory": plan["root"],
        "created": created,
        "reused": plan["reused"],
    }
    out.update(opened)
    return out


def main(argv):
    parser = argparse.ArgumentParser(description="Pellory 助手实战项目安装器")
    parser.add_argument("--parent", default=os.path.join(os.path.expanduser("~"), "Documents", "Codex实战项目"))
    parser.add_argument("--no-open", action="store_true")
    args = parser.parse_args(argv)
    try:
        parent = check_parent(args.parent)
        # Every project is checked before anything is written.
        plans = [plan_project(parent, pack) for pack in PACKS]
        if kind_of(parent) is None:
            os.makedirs(parent)
        results = []
        for plan in plans:
            created = write_project(plan)
            results.append((plan, created))
        receipts = [receipt(plan, created, request_open(plan["root"], args.no_open)) for plan, created in results]
    except Stop as stop:
        print("安装未完成：" + str(stop), file=sys.stderr)
        return 1
    except OSError as error:
        print("安装未完成：" + str(error), file=sys.stderr)
        return 1
    if BUNDLE:
        any_created = any(r["status"] == "installed" for r in receipts)
        out = {"status": "installed" if any_created else "already_installed", "parent": parent, "projects": receipts}
    else:
        out = receipts[0]
    print(json.dumps(out, ensure_ascii=False, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
