# Values automation clients send over D-Bus, as QtDBus hands them to the transport.
marlo_fuzz_target(dbusvalues LIBS Qt6::DBus)
