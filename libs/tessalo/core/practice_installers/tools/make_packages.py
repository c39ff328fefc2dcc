#!/usr/bin/env python3
"""Builds the 21 practice-project installer packages from their sources.

Inputs (all in the repository):
  data/practice_projects.json   the one list of the 20 projects and the bundle (catalogue)
  content/projects.json         each project's own texts (goal, materials, steps, ...)
  content/installer.py          the installer, with the project packs filled in
  content/package.md            the text of a single-project package
  content/bundle.md             the text of the all-projects package

Output: one C++ source defining practice_installers::detail::PACKAGES (id, file name, text)
and, with --markdown-dir, the 21 package files themselves (for a look at them).
"""

import argparse
import hashlib
import json
import os
import re
import sys

PACK_DATE = "20261018"
PACK_VERSION = "2026.10.18"
SHARED_FOLDERS_NOTE = "`资料/` 放原始资料，`成果/` 放产出"


def bullet(items):
    return "\n".join("- " + i for i in items)


def numbered(items):
    return "\n".join(f"{n}. {i}" for n, i in enumerate(items, 1))


def agents_md(p, c):
    return f"""# {p['title']}｜项目规则

这是 Pellory 助手安装的独立实战项目「{p['title']}」：{c['goal']}

## 文件夹

- `资料/`：用户发来的原始资料。只读，不修改、不删除、不改名。
- `成果/`：本项目的全部产出。每次新建文件，不覆盖旧成果；文件名写明内容和日期。
- `怎么使用.md`：给用户看的使用说明。
- `.agents/skills/pellory-practice-{p['number']}/SKILL.md`：本项目的工作流程，开始任务前先读。

## 工作方式

1. 先读 `怎么使用.md` 和本项目技能，再开始任务。
2. 用户还没有发真实资料时，只说明需要准备什么，不生成示例成果。
3. 动手前用几句话复述需求和计划；需求有歧义时先问清楚。
4. 每完成一步，告诉用户做了什么、结果保存在哪里。
5. 全部用简体中文和用户交流。

## 本项目的规则

{bullet(c['rules'])}

## 安全

- 只在本项目文件夹内写文件，不删除用户的任何文件。
- 需要联网、付费调用、登录账号或向外部发送内容时，先说明用途和费用，等用户确认。
- 不索取、不保存密码和密钥；需要授权时请用户自己在官方页面完成。
- 需要安装新工具时先说明用途和安装方法，等用户同意；优先使用系统已有的工具。
"""


def skill_md(p, c):
    return f"""---
name: pellory-practice-{p['number']}
description: {p['title']}：{p['description']}
---

# {p['title']}

{c['goal']}

## 需要的资料

{bullet(c['inputs'])}

## 步骤

{numbered(c['workflow'])}

## 交付

{bullet(c['outputs'])}

所有交付都保存在 `成果/`，原始资料留在 `资料/` 不动。

## 可用工具

{bullet(c['tools'])}

## 完成前检查

- 成果和用户的要求逐条对照，没有做到的地方明确说明。
- 引用的事实都能在资料中找到来源。
- 告诉用户成果的文件名和位置，以及下一步可以怎么改。
"""


def usage_md(p, c):
    return f"""# {p['title']}｜怎么使用

{c['goal']}

## 第一步：准备资料

把资料放进本项目的 `资料/` 文件夹，或者直接拖进聊天。通常需要：

{bullet(c['inputs'])}

## 第二步：提需求

复制下面这段话，把【】里的内容换成你的情况后发送：

> {c['request']}

## 你会得到

{bullet(c['outputs'])}

## 注意

{bullet(c['rules'])}
- {SHARED_FOLDERS_NOTE}；原始资料不会被修改。
- 不清楚的地方 Codex 会先问你，确认后再动手。
"""


def project_json(p, source):
    record = {
        "id": f"pellory-practice-{PACK_DATE}-{p['number']}",
        "name": p["title"],
        "version": PACK_VERSION,
        "source": source,
        "skill": f"pellory-practice-{p['number']}",
    }
    return json.dumps(record, ensure_ascii=False, indent=2) + "\n"


def make_pack(p, c, source):
    files = {
        ".pellory-project.json": project_json(p, source),
        "AGENTS.md": agents_md(p, c),
        f".agents/skills/pellory-practice-{p['number']}/SKILL.md": skill_md(p, c),
        "怎么使用.md": usage_md(p, c),
    }
    return {
        "id": f"pellory-practice-{PACK_DATE}-{p['number']}",
        "folder": f"{p['number']} {p['title']}",
        "files": files,
        "hashes": {k: hashlib.sha256(v.encode("utf-8")).hexdigest() for k, v in files.items()},
    }


def installer(template, packs, bundle):
    data = json.dumps(packs, ensure_ascii=False, indent=1)
    # Backticks would close the Markdown fence around the installer: JSON's own escape keeps
    # the text identical once parsed.
    data = data.replace("`", "\\u0060")
    if "'''" in data or data.endswith("\\"):
        raise SystemExit("pack text cannot sit in a raw triple-quoted string")
    code = template.replace("@KIND@", "集中安装包" if bundle else "单项目安装包")
    code = code.replace("@BUNDLE@", "True" if bundle else "False")
    code = code.replace("@PACKS@", data)
    if "```" in code:
        raise SystemExit("installer holds a Markdown fence")
    return code


def cpp_string(text):
    # A raw literal whose delimiter the text cannot contain.
    delim = "PKG"
    while ")" + delim + '"' in text:
        delim += "X"
    return f'R"{delim}({text}){delim}"'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--module", required=True, help="the practice_installer folder")
    ap.add_argument("--out", required=True, help="the C++ source to write")
    ap.add_argument("--markdown-dir")
    args = ap.parse_args()

    def read(rel):
        with open(os.path.join(args.module, rel), encoding="utf-8") as f:
            return f.read()

    catalog = json.loads(read("data/practice_projects.json"))
    content = json.loads(read("content/projects.json"))
    template = read("content/installer.py")
    package_md = read("content/package.md")
    bundle_md = read("content/bundle.md")

    projects = catalog["projects"]
    if len(projects) != 20:
        raise SystemExit("the catalogue must list 20 projects")
    rows = []
    packs = []
    for i, p in enumerate(projects, 1):
        number = f"{i:02d}"
        if p["number"] != number or p["path"] != f"downloads/project-{number}.md":
            raise SystemExit(f"catalogue entry {i} is out of order")
        if p["filename"] != f"{number} {p['title']}-安装包.md":
            raise SystemExit(f"catalogue entry {i} has an unexpected file name")
        c = content[number]
        pack = make_pack(p, c, p["filename"])
        packs.append(pack)
        text = (package_md.replace("@TITLE@", p["title"])
                .replace("@FOLDER@", pack["folder"])
                .replace("@PROMPT@", p["prompt"])
                .replace("@INSTALLER@", installer(template, [pack], False)))
        rows.append((f"project-{number}", p["filename"], text))
    bundle = catalog["bundle"]
    listing = "\n".join(f"- {p['number']} {p['title']}：{p['description']}" for p in projects)
    text = (bundle_md.replace("@PROMPT@", bundle["prompt"])
            .replace("@LIST@", listing)
            .replace("@INSTALLER@", installer(template, packs, True)))
    rows.append(("all-projects", bundle["filename"], text))

    for _, _, text in rows:
        if len(re.findall(r"^```python$", text, re.M)) != 1:
            raise SystemExit("a package must hold exactly one Python block")

    out = ["// Generated by practice_installer/tools/make_packages.py; do not edit.",
           '#include "tessalo/core/practice_installers/package_table.hpp"',
           "namespace practice_installers::detail {",
           "const std::array<PackageRow, 21> PACKAGES{{"]
    for pid, filename, text in rows:
        out.append(f"    {{{cpp_string(pid)}, {cpp_string(filename)},\n     {cpp_string(text)}}},")
    out.append("}};")
    out.append("}  // namespace practice_installers::detail")
    os.makedirs(os.path.dirname(args.out) or ".", exist_ok=True)
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    os.replace(tmp, args.out)

    if args.markdown_dir:
        os.makedirs(args.markdown_dir, exist_ok=True)
        for _, filename, text in rows:
            with open(os.path.join(args.markdown_dir, filename), "w", encoding="utf-8") as f:
                f.write(text)


if __name__ == "__main__":
    sys.exit(main())
