# Messages automation clients send over D-Bus, as raw bytes read straight into VARIANTs.
marlo_fuzz_target(dbuswire LIBS dbus-1)
