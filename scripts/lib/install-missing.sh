# Sourced by the install scripts: install_missing PACKAGE... installs, with apt-get, those of the
# Debian packages that are not installed yet. A script may define before_apt_update (run as root,
# just before the package lists are fetched) to prepare the system, e.g. add an architecture.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "run as root (or with sudo) to install: ${missing[*]}" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if declare -F before_apt_update >/dev/null; then before_apt_update; fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
