# Run on one generated .pb.cc right after protoc (cmake -DFILE=... -P this):
# removes the static object that registers the file's descriptors with the
# generated pool at program start. Every generated accessor (descriptor(),
# GetDescriptor(), GetReflection()) registers the file, its imports first,
# on first use, so a run that never touches the schema does not pay for
# parsing it. A name looked up in the generated pool before any accessor ran
# is not found: touch a descriptor of the file first.
file(READ "${FILE}" text)
set(runner_re "\n[^\n]*static ::_pbi::AddDescriptorsRunner dynamic_init_dummy_[A-Za-z0-9_]+[(][^\n]*[)];\n")
string(REGEX MATCH "${runner_re}" runner "${text}")
if(runner STREQUAL "")
  message(FATAL_ERROR "${FILE}: no start-up registration of the descriptors found; the generated code changed")
endif()
string(REPLACE "${runner}" "\n// The descriptors are registered on first use (lazy_descriptors.cmake).\n" text "${text}")
file(WRITE "${FILE}" "${text}")
