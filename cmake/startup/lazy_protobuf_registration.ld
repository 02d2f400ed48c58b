/* Linked into the release zarncli (static libprotobuf, see static_deps.cmake):
   drops the start-up registration of libprotobuf's own schema files,
   descriptor.proto and struct.proto, with the generated pool. In each of the
   two objects the initialiser of priority 102 does only that registration.
   Every generated accessor (descriptor(), GetDescriptor(), GetReflection())
   registers its file, imports first, on first use, so a run that touches a
   schema still finds these files, and a run that never does skips parsing
   them. Added to the default linker script, not replacing it. */
SECTIONS
{
  /DISCARD/ : {
    *libprotobuf.a:descriptor.pb.o(.init_array.00102)
    *libprotobuf.a:struct.pb.o(.init_array.00102)
  }
}
INSERT AFTER .init_array;
