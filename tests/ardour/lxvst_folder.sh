# Sourced by the Ardour tests with "$1" the plug-in's name and "$2" the
# folder of the built plug-ins: skips (status 77) where Ardour is not
# installed, and makes $work, a temporary folder removed on exit, with
# $work/lxvst holding links to the plug-in and its resources.
if ! command -v ardour7-lua >/dev/null; then
  echo "skipped: Ardour 7 is not installed (Debian's package ardour; setup.sh installs it)"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/lxvst"
ln -s "$2/$1.so" "$2/$1.resources" "$work/lxvst/"
