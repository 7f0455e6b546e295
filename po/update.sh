#!/usr/bin/env bash
# Makes po/vekarchive.pot again from the sources and brings each po/LANGUAGE.po up to it
# (msgmerge): run after a message is added or changed, then translate what msgmerge marks
# (untranslated or fuzzy). With --check it changes nothing and fails where the template is
# behind the sources or a catalogue does not translate every message (the lint step's check).
set -euo pipefail
cd "$(dirname "$0")/.."

template() {
  find src -name '*.cc' -o -name '*.h' | LC_ALL=C sort |
    xgettext --files-from=- --output=- --language=C++ --from-code=UTF-8 \
      --keyword=tr --keyword=tr_noop --keyword=trn:1,2 --keyword=translate \
      --keyword=translate_plural:1,2 --no-location --no-wrap --sort-output \
      --package-name=vekarchive --package-version=1.0.0 \
      --msgid-bugs-address='vekarchive developers' |
    sed -e '/^"POT-Creation-Date: /d' \
      -e 's/^# SOME DESCRIPTIVE TITLE\./# The messages of vekarchive, vekarchive-utf8 and vekarchive-csv./' \
      -e 's/^# Copyright (C) YEAR THE PACKAGE.S COPYRIGHT HOLDER/# Copyright (C) 2026 the vekarchive developers/' \
      -e 's/^# This file is distributed under the same license as the PACKAGE package\./# This file is distributed under the same licence as vekarchive./' \
      -e '/^# FIRST AUTHOR <EMAIL@ADDRESS>, YEAR\./d'
}

if [ "${1:-}" = --check ]; then
  status=0
  if ! diff -u po/vekarchive.pot <(template); then
    echo "po/vekarchive.pot is not the sources' template: run po/update.sh" >&2
    status=1
  fi
  for po in po/*.po; do
    statistics=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$po" 2>&1) || {
      echo "$po: $statistics" >&2
      status=1
      continue
    }
    case "$statistics" in
      *untranslated* | *fuzzy*)
        echo "$po: $statistics" >&2
        status=1
        ;;
    esac
    # Under vekarchive-utf8 the program writes its messages in code page 437, which the relay
    # converts: a character that code page 437 lacks would arrive as "?".
    if ! iconv -f UTF-8 -t CP437 "$po" >/dev/null 2>&1; then
      echo "$po: a translation holds a character that code page 437 lacks" >&2
      status=1
    fi
    if ! LC_ALL=C msgcmp "$po" po/vekarchive.pot 2>/dev/null; then
      echo "$po does not translate every message of po/vekarchive.pot: run po/update.sh" >&2
      status=1
    fi
  done
  exit $status
fi

template >po/vekarchive.pot
for po in po/*.po; do
  msgmerge --quiet --update --backup=none --no-wrap --no-location --sort-output "$po" po/vekarchive.pot
done
