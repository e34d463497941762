# Sourced by the scripts that run the engine program: install_product BUILD WORK copies the
# repository's product folder, the engine program and the ZPL driver (Devices/zpl.prn) into
# WORK/Marlo, Version.inf beside it into WORK (the engine reads it from the folder above the
# product folder), and points a registry of WORK's own at it (MARLO_REGISTRY_USER and
# MARLO_REGISTRY_MACHINE are exported), so the repository's product/ stays as shipped.
install_product() {
  local build=$1 work=$2 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  install="$work/Marlo"
  mkdir -p "$work"
  cp -r "$root/product" "$install"
  cp "$root/Version.inf" "$work/Version.inf"
  cp "$build/apps/marlou" "$install/marlou"
  cp "$build/devices/zpl.prn" "$install/Devices/zpl.prn"
  export MARLO_REGISTRY_USER="$work/user.reg.ini"
  export MARLO_REGISTRY_MACHINE="$work/machine.reg.ini"
  printf '[Software\\Vok.Applications\\Current Vare]\nProduct Path=sz:%s\n' "$install" > "$MARLO_REGISTRY_USER"
}
