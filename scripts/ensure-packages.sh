# Sourced by the scripts: ensure_packages PKG... installs the Debian packages
# that are missing when run as root, and fails with their names otherwise.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  echo "== installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq </dev/null
  apt-get install -y -qq "${missing[@]}" </dev/null >/dev/null
}

# ensure_foreign_architecture ARCH adds a foreign architecture to dpkg (for the
# 32-bit Wine loader) when run as root; the next package installation then
# reads its package lists.
ensure_foreign_architecture() {
  dpkg --print-foreign-architectures | grep -qx "$1" && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "dpkg architecture $1 is not enabled (run as root to add it)" >&2
    return 1
  fi
  echo "== adding dpkg architecture $1"
  dpkg --add-architecture "$1"
}
