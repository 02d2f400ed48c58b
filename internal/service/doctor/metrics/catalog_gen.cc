// Turns catalog.yaml into C++ that builds its entries, so that the program
// does not read the YAML on every run (reading it cost more than the rest of
// a query's own work) and a broken catalog stops the build, not a run.
//   zarn_metrics_catalog_gen <catalog.yaml> <out.cc>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/service/doctor/metrics/catalog.h"

namespace {

using namespace zarn::doctor::metrics;

// A C++ string expression with exactly the bytes of `s`: octal escapes for
// all but plain printable ASCII, and the length given, so no byte is lost.
std::string Literal(const std::string& s) {
  std::string out = "std::string(\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    }
  }
  out += "\", " + std::to_string(s.size()) + ")";
  return out;
}

std::string Source(const Catalog& cat) {
  std::string out =
      "// Generated from catalog.yaml by zarn_metrics_catalog_gen; do not edit.\n"
      "#include \"internal/service/doctor/metrics/catalog.h\"\n\n"
      "namespace zarn::doctor::metrics {\n\n"
      "std::vector<Entry> builtinEntries() {\n"
      "  std::vector<Entry> out;\n"
      "  out.reserve(" + std::to_string(cat.Entries().size()) + ");\n";
  for (const Entry& e : cat.Entries()) {
    out += "  out.push_back(Entry{\n";
    out += "      .ID = " + Literal(e.ID) + ",\n";
    out += "      .Summary = " + Literal(e.Summary) + ",\n";
    out += "      .MetricFamily = " + Literal(e.MetricFamily) + ",\n";
    out += "      .CalcKind = " + Literal(e.CalcKind) + ",\n";
    out += "      .Template = " + Literal(e.Template) + ",\n";
    out += "      .Params = {\n";
    for (const ParamSpec& p : e.Params) {
      out += "          ParamSpec{" + Literal(p.Name) + ", " + Literal(p.Type) + ", " + Literal(p.Default) + ", " +
             Literal(p.Desc) + "},\n";
    }
    out += "      },\n";
    out += "      .Output = {" + Literal(e.Output.Unit) + ", " + Literal(e.Output.AggregationHint) + "},\n";
    out += "      .SourceRefs = {\n";
    for (const SourceRef& r : e.SourceRefs) {
      out += "          SourceRef{" + Literal(r.File) + ", " + Literal(r.Panel) + "},\n";
    }
    out += "      },\n";
    out += "  });\n";
  }
  out += "  return out;\n}\n\n}  // namespace zarn::doctor::metrics\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <catalog.yaml> <out.cc>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto cat = loadCatalogFromBytes(text.str());
  if (!cat) {
    std::fprintf(stderr, "%s: %s\n", argv[1], cat.error().Text().c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << Source(*cat);
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
