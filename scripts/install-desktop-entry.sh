#!/usr/bin/env bash
# Makes an executable the user's handler of zelko: links, as an installed package is:
#   install-desktop-entry.sh EXECUTABLE BUNDLE_ID [ICON]
# Writes $XDG_DATA_HOME/applications/<bundle id>.desktop from the desktop entry template
# (zelko-desktop.desktop.in beside this script, as in the user-install archive, else
# config/'s), refreshes that folder's cache and sets the zelko line of
# $XDG_CONFIG_HOME/mimeapps.list; nothing else. ICON is an icon name or file; without it a
# source tree's config/icon.png. Running it again with the same arguments changes nothing.
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 EXECUTABLE BUNDLE_ID [ICON]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
template=$here/zelko-desktop.desktop.in
[ -f "$template" ] || template=$here/../config/zelko-desktop.desktop.in
# Absolute, but links kept: an installed app is named through its "current" link, so the
# entry follows the active version.
exe=$(realpath -es -- "$1")
bundle_id=$2
if ! [[ $bundle_id =~ ^[A-Za-z_][A-Za-z0-9_.-]*$ ]]; then
  echo "not a desktop file id: $bundle_id" >&2
  exit 2
fi
if [[ $exe =~ [[:cntrl:]] ]]; then
  # A desktop entry is one line per key: such a path cannot be named in Exec.
  echo "the executable's path holds a control character: not installed" >&2
  exit 1
fi

# One Exec argument by the desktop-entry rules. A path with a reserved character is quoted,
# with \ " ` $ escaped inside the quotes, then every backslash doubled again because the
# value is itself an escaped string; a plain one stays bare, which xdg-open's own reader of
# Exec also understands. % is doubled: it starts a field code.
exec_arg=$exe
if [[ $exec_arg =~ [[:space:]\"\'\\\>\<~\|\&\;\$\*\?#\(\)\`] ]]; then
  exec_arg=${exec_arg//\\/\\\\}
  exec_arg=${exec_arg//\"/\\\"}
  exec_arg=${exec_arg//\`/\\\`}
  exec_arg=${exec_arg//\$/\\\$}
  exec_arg="\"$exec_arg\""
  exec_arg=${exec_arg//\\/\\\\}
fi
if [[ $exec_arg == *%* ]]; then
  # GLib (2.74) looks for the program named by Exec before it expands %%, and drops an entry
  # whose program it cannot find: env is the program then, and gets the expanded path.
  exec_arg="env ${exec_arg//%/%%}"
fi

if [ $# -eq 3 ]; then
  icon=$3
else
  icon=$bundle_id
  if [ -f "$here/../config/icon.png" ]; then icon=$(realpath -e "$here/../config/icon.png"); fi
fi
if [[ $icon =~ [[:cntrl:]\\] ]]; then icon=$bundle_id; fi

entry=$(<"$template")
entry=${entry//@ZELKO_EXEC@/"$exec_arg"}
entry=${entry//@ZELKO_ICON@/"$icon"}
entry=${entry//@ZELKO_BUNDLE_ID@/"$bundle_id"}

apps=${XDG_DATA_HOME:-}
# A relative or empty XDG variable is ignored, as the desktop does.
[[ $apps == /* ]] || apps=$HOME/.local/share
apps=$apps/applications
file=$apps/$bundle_id.desktop
mkdir -p "$apps"
if ! [ -f "$file" ] || [ "$(<"$file")" != "$entry" ]; then
  tmp=$(mktemp "$apps/.$bundle_id.XXXXXX")
  trap 'rm -f "$tmp"' EXIT
  printf '%s\n' "$entry" >"$tmp"
  chmod 644 "$tmp"
  mv -f "$tmp" "$file"
  trap - EXIT
fi

if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$apps"
fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default "$bundle_id.desktop" x-scheme-handler/zelko
else
  echo "xdg-mime not found: $file is installed but not made the zelko: handler" >&2
fi
