#!/usr/bin/env bash
# Installs what building, running and testing Pallimor need on Debian 12, and only
# what is missing. Uses sudo when not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config git
  libboost1.81-dev libssl-dev openssl nlohmann-json3-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  curl python3 chromium
  esbuild
)
# Extra packages a feature needs are listed one per line in scripts/packages.d/*.
if compgen -G "scripts/packages.d/*" > /dev/null; then
  while read -r name; do [[ -n "$name" && "$name" != \#* ]] && packages+=("$name"); done < <(cat scripts/packages.d/*)
fi
command -v node > /dev/null || packages+=(nodejs)
command -v npm > /dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
fi

# The browser tests drive Debian's Chromium through playwright-core.
# Installed again when the lock file changed since (a new test tool, say).
if [[ -f tests/e2e/package-lock.json && ( ! -d tests/e2e/node_modules ||
      tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ) ]]; then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
fi
