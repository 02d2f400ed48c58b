/* Linked into the release zarncli (static libcrypto, see static_deps.cmake):
   drops libcrypto's call of its processor probe from the start-up code
   (.init). The probe asks the processor its features one question at a
   time, and on a virtual machine each question traps into the hypervisor,
   about ten microseconds of every start. In the 3.x releases the EVP
   interfaces make the same call on their first use, and base/digest, whose
   block functions run no such initialisation, calls the probe before its
   first digest; so a run that uses cryptography still takes the fast paths,
   and a run that never does skips the probe (openssl_cpuid_check.cc checks
   both). Added to the default linker script, not replacing it. */
SECTIONS
{
  /DISCARD/ : {
    *libcrypto.a:libcrypto-lib-x86_64cpuid.o(.init)
  }
}
INSERT AFTER .init;
