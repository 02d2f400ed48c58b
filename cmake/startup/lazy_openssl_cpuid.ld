/* Linked into the release zarncli (static libcrypto, see static_deps.cmake):
   drops libcrypto's call of its processor probe from the start-up code
   (.init). The probe asks the processor its features one question at a
   time, and on a virtual machine each question traps into the hypervisor,
   about ten microseconds of every start. In the 3.x releases libcrypto's
   own initialisation, which its interfaces run before their first use,
   makes the same call, so a run that uses cryptography still takes the
   fast paths, and a run that never does skips the probe. Added to the
   default linker script, not replacing it. */
SECTIONS
{
  /DISCARD/ : {
    *libcrypto.a:libcrypto-lib-x86_64cpuid.o(.init)
  }
}
INSERT AFTER .init;
