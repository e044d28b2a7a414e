// Build-time tool: writes one PBLite encoder function per message type of the schema, reading
// the message through its generated accessors. Encoding through the binary form costs a size
// pass, a serialization with its own UTF-8 checks and a walk back over the bytes; for the small
// envelopes sent on every request those fixed costs were most of the time.
//
// Usage: palomet_pblite_generator DESCRIPTOR_SET OUTPUT.cpp FILE.proto...
// DESCRIPTOR_SET is protoc's --descriptor_set_out with --include_imports; code is written for
// the message types of the FILE.proto entries. The output is byte for byte the same text as the
// field-by-field encoder; where that encoder must decide (a set map field, text that is not
// UTF-8) the typed encoder returns null and the caller falls back to it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "../PBLiteBinaryFields.h"

namespace {

namespace gp = google::protobuf;
using gp::FieldDescriptor;

// protoc's C++ generator appends '_' to accessors whose lowercased name is one of these.
const std::set<std::string> &cppKeywords()
{
    static const std::set<std::string> words = {
        "NULL",          "alignas",      "alignof",   "and",        "and_eq",
        "asm",           "auto",         "bitand",    "bitor",      "bool",
        "break",         "case",         "catch",     "char",       "class",
        "compl",         "const",        "constexpr", "const_cast", "continue",
        "decltype",      "default",      "delete",    "do",         "double",
        "dynamic_cast",  "else",         "enum",      "explicit",   "export",
        "extern",        "false",        "float",     "for",        "friend",
        "goto",          "if",           "inline",    "int",        "long",
        "mutable",       "namespace",    "new",       "noexcept",   "not",
        "not_eq",        "nullptr",      "operator",  "or",         "or_eq",
        "private",       "protected",    "public",    "register",   "reinterpret_cast",
        "return",        "short",        "signed",    "sizeof",     "static",
        "static_assert", "static_cast",  "struct",    "switch",     "template",
        "this",          "thread_local", "throw",     "true",       "try",
        "typedef",       "typeid",       "typename",  "union",      "unsigned",
        "using",         "virtual",      "void",      "volatile",   "wchar_t",
        "while",         "xor",          "xor_eq",    "char8_t",    "char16_t",
        "char32_t",      "concept",      "consteval", "constinit",  "co_await",
        "co_return",     "co_yield",     "requires",
    };
    return words;
}

// Replaces each occurrence of `from`, left to right. `from` must not be empty: an empty string is
// found at every position, so the loop would never end.
std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    // The search resumes after the inserted text, not at it. Re-indenting replaces a newline with
    // a newline plus four spaces; searching again from `at` would find that same newline forever.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Fully qualified C++ name of a message class. With package `a.b`, the type `a.b.Outer.Inner`
// becomes `::a::b::Outer_Inner`: package dots turn into namespaces, while nesting is flattened
// with underscores, as protoc does for the classes it generates. The leading `::` keeps the lookup
// from starting inside palomet::PBLite::detail, where the name is used.
std::string className(const gp::Descriptor *type)
{
    const std::string &package = type->file()->package();
    std::string local = type->full_name();
    if (!package.empty()) {
        // The extra one skips the dot between the package and the type name.
        local = local.substr(package.size() + 1);
    }
    return "::" + (package.empty() ? "" : replaceAll(package, ".", "::") + "::") +
           replaceAll(local, ".", "_");
}

// Name of the generated getter without parentheses; presence() puts `has_` in front of the same
// text. A field `userID` gives `userid`, and one called `Class` gives `class_`.
std::string accessor(const FieldDescriptor *field)
{
    std::string name = field->name();
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (cppKeywords().count(name)) {
        name += '_';
    }
    return name;
}

// Header to include for a schema file, with the directory dropped: `x/y/rpc.proto` gives
// `rpc.pb.h`. The generated code therefore needs the directory of the protobuf headers itself on
// its include path.
std::string headerOf(const gp::FileDescriptor *file)
{
    std::string name = file->name();
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    return name.substr(0, name.rfind('.')) + ".pb.h";
}

// Whether the field is listed, by the full name of its message and its number, as one whose value
// travels as base64 text. Numeric, bool and enum fields are turned away before the lookup, so an
// entry for one of them has no effect here.
bool isBinaryCarried(const FieldDescriptor *field)
{
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_STRING &&
        field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
        return false;
    }
    const auto &table = palomet::PBLite::binaryFields();
    const auto entry = table.find(field->containing_type()->full_name());
    return entry != table.end() && entry->second.count(field->number()) != 0;
}

// Builds the text of the generated source in memory. run() lays out the file, writeType() produces
// one function per message, and presence() and value() supply the condition and the statements for
// a single field. The descriptors are borrowed, so the pool that owns them must outlive the
// generator.
class Generator
{
public:
    explicit Generator(std::vector<const gp::Descriptor *> types) : m_types(std::move(types)) {}

    std::string run(const std::vector<const gp::FileDescriptor *> &files)
    {
        std::ostringstream out;
        out << "// Written at build time by palomet_pblite_generator from the schema; do not "
               "edit.\n"
            << "#include \"pblite/PBLiteTypedEncoders.h\"\n\n";
        for (const gp::FileDescriptor *file : files) {
            out << "#include \"" << headerOf(file) << "\"\n";
        }
        out << "\nnamespace palomet::PBLite::detail {\nnamespace {\n\n";
        // Each function is declared before the first body, since messages may contain one another
        // or themselves. The bodies can then follow in whatever order the types were collected.
        for (const gp::Descriptor *type : m_types) {
            out << "char *write(const " << className(type)
                << " &m, PBLiteJSONWriter &json, char *p);\n";
        }
        out << "\n";
        for (const gp::Descriptor *type : m_types) {
            writeType(out, type);
        }
        // The write() overloads stay in the unnamed namespace; typedEncoder() is placed after it
        // closes because the header declares it for use from other sources.
        out << "} // namespace\n\n"
            << "TypedEncoding typedEncoder(const google::protobuf::Descriptor *descriptor)\n{\n"
            << "    static const TypedEncoderMap encoders = {\n";
        // One table entry per type, keyed by its descriptor. The emitted static_cast checks
        // nothing and is valid only for an object of the generated class. A dynamic message can
        // share the descriptor without being that class, so the entry also carries the class's
        // typeid.
        for (const gp::Descriptor *type : m_types) {
            const std::string name = className(type);
            out << "        {" << name << "::descriptor(),\n"
                << "         {[](const google::protobuf::Message &m, PBLiteJSONWriter &json, "
                   "char *p) {\n"
                << "              return write(static_cast<const " << name << " &>(m), json, p);\n"
                << "          },\n"
                << "          &typeid(" << name << ")}},\n";
        }
        out << "    };\n"
            << "    const auto found = encoders.find(descriptor);\n"
            << "    return found == encoders.end() ? TypedEncoding{} : found->second;\n"
            << "}\n\n} // namespace palomet::PBLite::detail\n";
        return out.str();
    }

private:
    // Returns the C++ condition under which a singular field is written; `get` is the full getter
    // expression, such as `m.name()`.
    static std::string presence(const FieldDescriptor *field, const std::string &get)
    {
        // Covers message fields, oneof members and explicitly optional scalars. These are written
        // whenever they are set, even to zero or an empty string; only scalars without presence
        // reach the switch.
        if (field->has_presence()) {
            return "m.has_" + accessor(field) + "()";
        }
        // Implicit presence: what the binary serializer leaves out (floating values by their
        // bits, so that -0.0 is written).
        switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING:
            return "!" + get + ".empty()";
        case FieldDescriptor::CPPTYPE_FLOAT:
        case FieldDescriptor::CPPTYPE_DOUBLE:
            return "hasBits(" + get + ")";
        case FieldDescriptor::CPPTYPE_BOOL:
            return get;
        default:
            return get + " != 0";
        }
    }

    // The statements writing one value `value` of the field at p, with room already made for
    // a number.
    static std::string value(const FieldDescriptor *field, const std::string &v)
    {
        // `v` is an expression in the generated code: a getter call for a singular field, the loop
        // variable for a repeated one. Steps that can fail are followed by a null check that
        // returns at once, so a failure deep in a nested message passes up through each enclosing
        // write() and abandons the whole typed encoding.
        switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_BOOL:
            return "p = putBool(p, " + v + ");";
        case FieldDescriptor::CPPTYPE_INT32:
        case FieldDescriptor::CPPTYPE_INT64:
            return "p = PBLiteJSONWriter::putInteger(p, int64_t(" + v + "));";
        case FieldDescriptor::CPPTYPE_ENUM:
            return "p = PBLiteJSONWriter::putInteger(p, int64_t(int(" + v + ")));";
        case FieldDescriptor::CPPTYPE_UINT32:
        case FieldDescriptor::CPPTYPE_UINT64:
            return "p = PBLiteJSONWriter::putInteger(p, uint64_t(" + v + "));";
        case FieldDescriptor::CPPTYPE_FLOAT:
        case FieldDescriptor::CPPTYPE_DOUBLE:
            return "p = PBLiteJSONWriter::putDouble(p, double(" + v + "));";
        case FieldDescriptor::CPPTYPE_STRING:
            // Tested before the table lookup: bytes fields are base64 whether listed or not, and
            // need no UTF-8 check.
            if (field->type() == FieldDescriptor::TYPE_BYTES) {
                return "p = json.putBase64(p, " + v + ");";
            }
            if (isBinaryCarried(field)) {
                return "p = putBase64Text(json, p, " + v +
                       ");\n        if (!p) {\n"
                       "            return nullptr;\n        }";
            }
            return "p = json.putStringUnpadded(p, " + v +
                   ");\n        if (!p) {\n"
                   "            return nullptr;\n        }";
        case FieldDescriptor::CPPTYPE_MESSAGE:
            if (isBinaryCarried(field)) {
                return "p = putBinaryMessage(json, p, " + v +
                       ");\n        if (!p) {\n"
                       "            return nullptr;\n        }";
            }
            return "p = write(" + v +
                   ", json, p);\n        if (!p) {\n"
                   "            return nullptr;\n        }";
        }
        return "";
    }

    void writeType(std::ostringstream &out, const gp::Descriptor *type)
    {
        std::vector<const FieldDescriptor *> fields;
        for (int i = 0; i < type->field_count(); ++i) {
            fields.push_back(type->field(i));
        }
        // Descriptors list fields in declaration order, but beginField() needs ascending numbers:
        // it fills the gap with `number - placed - 1` nulls. After field 1, field 4 gets a comma
        // and two nulls, giving `[a,null,null,d]`. A smaller number after a larger one would make
        // the gap negative.
        std::sort(fields.begin(), fields.end(),
                  [](const auto *a, const auto *b) { return a->number() < b->number(); });
        out << "char *write(const " << className(type)
            << " &m, PBLiteJSONWriter &json, char *p)\n{\n";
        // An empty message uses neither its parameter nor a position counter; the cast avoids an
        // unused-parameter warning.
        if (fields.empty()) {
            out << "    (void)m;\n";
        } else {
            out << "    int placed = 0;\n";
        }
        out << "    p = json.ensure(p, kStepRoom);\n    *p++ = '[';\n";
        for (const FieldDescriptor *field : fields) {
            const std::string get = "m." + accessor(field) + "()";
            const std::string number = std::to_string(field->number());
            out << "    // " << field->name() << "\n";
            // Must come before the repeated test, because protobuf reports map fields as repeated
            // too. An empty map writes nothing and leaves `placed` alone, so a later field fills
            // its position with null.
            if (field->is_map()) {
                out << "    if (" << get << ".size() != 0) {\n        return nullptr;\n    }\n";
                continue;
            }
            if (field->is_repeated()) {
                // An empty list counts as absent. beginField() reserves room for one step only, so
                // each element reserves its own, and the closing bracket does so again because the
                // last value may have used up what was left.
                out << "    if (" << get << ".size() != 0) {\n"
                    << "        p = beginField(json, p, placed, " << number << ");\n"
                    << "        *p++ = '[';\n"
                    << "        bool first = true;\n"
                    << "        for (const auto &v : " << get << ") {\n"
                    << "            p = json.ensure(p, kStepRoom);\n"
                    << "            if (!first) {\n                *p++ = ',';\n            }\n"
                    << "            first = false;\n"
                    << "            " << replaceAll(value(field, "v"), "\n", "\n    ") << "\n"
                    << "        }\n"
                    << "        p = json.ensure(p, 1);\n"
                    << "        *p++ = ']';\n"
                    << "    }\n";
                continue;
            }
            out << "    if (" << presence(field, get) << ") {\n"
                << "        p = beginField(json, p, placed, " << number << ");\n"
                << "        " << value(field, get) << "\n"
                << "    }\n";
        }
        // Absent fields after the last present one leave no trace, and a message with nothing set
        // comes out as `[]`.
        out << "    p = json.ensure(p, 1);\n    *p++ = ']';\n    return p;\n}\n\n";
    }

    std::vector<const gp::Descriptor *> m_types;
};

// Adds the type and then its nested types, depth first, since a file descriptor lists only its
// top-level messages.
void collect(const gp::Descriptor *type, std::vector<const gp::Descriptor *> &out)
{
    if (type->options().map_entry()) {
        return; // no class of its own to read through
    }
    out.push_back(type);
    for (int i = 0; i < type->nested_type_count(); ++i) {
        collect(type->nested_type(i), out);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::cerr << "usage: palomet_pblite_generator DESCRIPTOR_SET OUTPUT.cpp FILE.proto...\n";
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    gp::FileDescriptorSet set;
    if (!input || !set.ParseFromIstream(&input)) {
        std::cerr << "palomet_pblite_generator: cannot read " << argv[1] << "\n";
        return 1;
    }
    // The pool owns all descriptors used below. BuildFile() needs a file's imports to be in the
    // pool already, so the set must list dependencies first, which is the order protoc writes.
    gp::DescriptorPool pool;
    for (const gp::FileDescriptorProto &file : set.file()) {
        if (!pool.BuildFile(file)) {
            std::cerr << "palomet_pblite_generator: cannot build " << file.name() << "\n";
            return 1;
        }
    }
    std::vector<const gp::FileDescriptor *> files;
    std::vector<const gp::Descriptor *> types;
    // Only the base name is looked up, so `x/y/rpc.proto` is sought as `rpc.proto` and the set
    // must hold it under that name.
    for (int i = 3; i < argc; ++i) {
        std::string name = argv[i];
        const std::size_t slash = name.rfind('/');
        if (slash != std::string::npos) {
            name = name.substr(slash + 1);
        }
        const gp::FileDescriptor *file = pool.FindFileByName(name);
        if (!file) {
            std::cerr << "palomet_pblite_generator: " << name << " is not in the set\n";
            return 1;
        }
        files.push_back(file);
        for (int t = 0; t < file->message_type_count(); ++t) {
            collect(file->message_type(t), types);
        }
    }
    // Opened, and thereby truncated, only after every input has been resolved, so the errors above
    // leave an existing output as it was.
    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output << Generator(types).run(files);
    return output ? 0 : 1;
}
