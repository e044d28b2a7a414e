// Property: every message type of the schema, filled at random (fixed seed), decodes from its
// PBLite form to an equal message, and encodes again to the same text; every encoder (the
// type's own, the one through the binary form, the field-by-field one) writes the same text.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <string_view>

#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/message_differencer.h>
#include <nlohmann/json.hpp>

#include "PBLiteTestTypes.h"
#include "pblite/PBLite.h"

namespace palomet {
namespace {

namespace gp = google::protobuf;

// Fills a message through reflection, so one class serves any descriptor. The public fill()
// decides which fields are present and hands them to setValue() or addValue(), which draw a value
// by field kind and call fill() again for nested messages. The draws share one generator, so with
// the same seed and the same sequence of calls the same messages come out.
class RandomFiller
{
public:
    explicit RandomFiller(uint64_t seed) : m_random(seed) {}

    // Adds to what the message already holds, because nothing is cleared first, so callers pass a
    // fresh one. Plain fields are drawn in a first pass and oneofs in a second, since setting a
    // second member of a oneof would erase the first.
    void fill(gp::Message &message, int depth)
    {
        const gp::Descriptor *type = message.GetDescriptor();
        const gp::Reflection *reflection = message.GetReflection();
        for (int i = 0; i < type->field_count(); ++i) {
            const gp::FieldDescriptor *field = type->field(i);
            // A proto3 optional field sits in a synthetic oneof, for which real_containing_oneof()
            // gives null, so it is handled here like any plain field. Members of real oneofs are
            // left to the second loop.
            if (field->real_containing_oneof() || !chance(60)) {
                continue;
            }
            if (field->is_repeated()) {
                // One to three elements. An empty list comes from the 40 percent of draws that
                // skip the field above.
                const int count = 1 + int(m_random() % 3);
                for (int n = 0; n < count; ++n) {
                    addValue(message, reflection, field, depth);
                }
            } else {
                setValue(message, reflection, field, depth);
            }
        }
        // Descriptors list real oneofs before synthetic ones, so counting to
        // real_oneof_decl_count() while indexing oneof_decl() stays on the real ones.
        for (int i = 0; i < type->real_oneof_decl_count(); ++i) {
            const gp::OneofDescriptor *oneof = type->oneof_decl(i);
            // The extra value stands for leaving the oneof unset. With three members the choice
            // runs from 0 to 3, and 3 sets nothing, so the unset case is as likely as any one
            // member.
            const int choice = int(m_random() % (oneof->field_count() + 1));
            if (choice < oneof->field_count()) {
                setValue(message, reflection, oneof->field(choice), depth);
            }
        }
    }

private:
    // The remainder lies in 0 to 99, so chance(60) holds for 0 to 59 and chance(0) would never
    // hold.
    bool chance(int percent) { return int(m_random() % 100) < percent; }

    // Favours the edges of the type, which uniform draws would hardly ever hit. For unsigned types
    // min() is 0 as well, so zero comes up in two of the five cases. The default case keeps the
    // low bits of the 64-bit draw, which gives negative numbers too for signed types.
    template <class Int> Int integer()
    {
        switch (m_random() % 5) {
        case 0:
            return 0;
        case 1:
            return std::numeric_limits<Int>::min();
        case 2:
            return std::numeric_limits<Int>::max();
        case 3:
            return Int(m_random() % 1000);
        default:
            return Int(m_random());
        }
    }

    // Joins up to eleven whole pieces, so the result is valid UTF-8 however they fall, as a proto3
    // string field requires. The pieces mix characters that JSON must escape, sequences of two to
    // four bytes, and text that looks like JSON syntax but has to stay inside its string.
    std::string text()
    {
        // The NUL piece carries an explicit length, because a view made from the bare literal
        // would stop at the NUL and be empty.
        static constexpr std::string_view pieces[] = {"a",
                                                      "Z",
                                                      "0",
                                                      " ",
                                                      "\"",
                                                      "\\",
                                                      "/",
                                                      "\n",
                                                      "\t",
                                                      std::string_view("\0", 1),
                                                      "\x01",
                                                      "\x7f",
                                                      "\xc3\xa9",
                                                      "\xe2\x82\xac",
                                                      "\xf0\x9f\x98\x80",
                                                      "null",
                                                      "[",
                                                      "]",
                                                      ","};
        std::string result;
        const int count = int(m_random() % 12);
        for (int i = 0; i < count; ++i) {
            result += pieces[m_random() % std::size(pieces)];
        }
        return result;
    }

    // Zero to 39 arbitrary bytes, valid UTF-8 or not, which a bytes field may hold and a string
    // field may not. The lengths cover each remainder modulo three, and so each form of base64
    // padding.
    std::string bytes()
    {
        std::string result(m_random() % 40, '\0');
        for (char &c : result) {
            c = char(m_random());
        }
        return result;
    }

    int enumValue(const gp::FieldDescriptor *field)
    {
        const gp::EnumDescriptor *type = field->enum_type();
        if (chance(80)) {
            // Picks by index and then takes the number, since declared numbers may have gaps or
            // not start at zero.
            return type->value(int(m_random() % type->value_count()))->number();
        }
        return integer<int32_t>(); // open enums keep numbers without a case
    }

    // Sets a singular field or a oneof member. The switch covers the ten C++ types of protobuf
    // reflection, so it has no default.
    void setValue(gp::Message &message, const gp::Reflection *reflection,
                  const gp::FieldDescriptor *field, int depth)
    {
        switch (field->cpp_type()) {
        case gp::FieldDescriptor::CPPTYPE_BOOL:
            reflection->SetBool(&message, field, chance(50));
            break;
        case gp::FieldDescriptor::CPPTYPE_INT32:
            reflection->SetInt32(&message, field, integer<int32_t>());
            break;
        case gp::FieldDescriptor::CPPTYPE_INT64:
            reflection->SetInt64(&message, field, integer<int64_t>());
            break;
        case gp::FieldDescriptor::CPPTYPE_UINT32:
            reflection->SetUInt32(&message, field, integer<uint32_t>());
            break;
        case gp::FieldDescriptor::CPPTYPE_UINT64:
            reflection->SetUInt64(&message, field, integer<uint64_t>());
            break;
        case gp::FieldDescriptor::CPPTYPE_FLOAT:
            // An integer divided by seven is finite and usually has a fraction that binary cannot
            // hold exactly, so dropped digits would show. NaN cannot arise, which matters because
            // it does not compare equal to itself.
            reflection->SetFloat(&message, field, float(integer<int32_t>()) / 7.0f);
            break;
        case gp::FieldDescriptor::CPPTYPE_DOUBLE:
            reflection->SetDouble(&message, field, double(integer<int64_t>()) / 3.0);
            break;
        case gp::FieldDescriptor::CPPTYPE_ENUM:
            reflection->SetEnumValue(&message, field, enumValue(field));
            break;
        case gp::FieldDescriptor::CPPTYPE_STRING:
            // String and bytes fields share one C++ type, so the declared type decides whether
            // arbitrary bytes are allowed.
            reflection->SetString(&message, field,
                                  field->type() == gp::FieldDescriptor::TYPE_BYTES ? bytes()
                                                                                   : text());
            break;
        case gp::FieldDescriptor::CPPTYPE_MESSAGE: {
            // MutableMessage() marks the field present even when the depth limit leaves it empty,
            // so present but empty messages are tested too. The limit is what ends the recursion
            // for types that contain themselves: fill() runs at depths 0 to 4, and messages
            // created at depth 4 stay empty.
            gp::Message *nested = reflection->MutableMessage(&message, field);
            if (depth < 4) {
                fill(*nested, depth + 1);
            }
            break;
        }
        }
    }

    // The counterpart of setValue() for repeated fields. It has to be separate because reflection
    // treats a singular setter on a repeated field as a fatal usage error. A new kind of value or
    // a changed depth limit must go into both.
    void addValue(gp::Message &message, const gp::Reflection *reflection,
                  const gp::FieldDescriptor *field, int depth)
    {
        switch (field->cpp_type()) {
        case gp::FieldDescriptor::CPPTYPE_BOOL:
            reflection->AddBool(&message, field, chance(50));
            break;
        case gp::FieldDescriptor::CPPTYPE_INT32:
            reflection->AddInt32(&message, field, integer<int32_t>());
            break;
        case gp::FieldDescriptor::CPPTYPE_INT64:
            reflection->AddInt64(&message, field, integer<int64_t>());
            break;
        case gp::FieldDescriptor::CPPTYPE_UINT32:
            reflection->AddUInt32(&message, field, integer<uint32_t>());
            break;
        case gp::FieldDescriptor::CPPTYPE_UINT64:
            reflection->AddUInt64(&message, field, integer<uint64_t>());
            break;
        case gp::FieldDescriptor::CPPTYPE_FLOAT:
            reflection->AddFloat(&message, field, float(integer<int32_t>()) / 7.0f);
            break;
        case gp::FieldDescriptor::CPPTYPE_DOUBLE:
            reflection->AddDouble(&message, field, double(integer<int64_t>()) / 3.0);
            break;
        case gp::FieldDescriptor::CPPTYPE_ENUM:
            reflection->AddEnumValue(&message, field, enumValue(field));
            break;
        case gp::FieldDescriptor::CPPTYPE_STRING:
            reflection->AddString(&message, field,
                                  field->type() == gp::FieldDescriptor::TYPE_BYTES ? bytes()
                                                                                   : text());
            break;
        case gp::FieldDescriptor::CPPTYPE_MESSAGE: {
            gp::Message *nested = reflection->AddMessage(&message, field);
            if (depth < 4) {
                fill(*nested, depth + 1);
            }
            break;
        }
        }
    }

    // Shared by the draws of a whole run, so adding or removing one draw changes the messages that
    // follow it.
    std::mt19937_64 m_random;
};

// Needs the sizes cached by ByteSizeLong() on the unchanged message, which the caller must have
// called before. Deterministic mode sorts map entries, so equal messages do not differ by hash
// order.
std::string deterministicBytes(const gp::Message &message)
{
    std::string bytes;
    {
        // The inner block ends both streams before the string is read. The string is grown ahead
        // of the writing, and the coded stream gives back the unused tail in its destructor.
        gp::io::StringOutputStream stream(&bytes);
        gp::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        message.SerializeWithCachedSizes(&coded);
    }
    return bytes;
}

TEST(PBLiteRoundTripTest, EveryRandomlyFilledSchemaMessageSurvives)
{
    const auto types = pblitetest::schemaMessageTypes();
    ASSERT_GE(types.size(), 150u); // the whole schema, nested types included
    RandomFiller filler(0x5eed'2024);
    // Messages of the same types that are not of their generated classes.
    gp::DynamicMessageFactory dynamicFactory;
    // Counts messages whose text is longer than the two characters of an empty array.
    int nonTrivial = 0;
    for (const gp::Descriptor *type : types) {
        const gp::Message *prototype = gp::MessageFactory::generated_factory()->GetPrototype(type);
        ASSERT_NE(prototype, nullptr) << type->full_name();
        for (int round = 0; round < 25; ++round) {
            std::unique_ptr<gp::Message> original(prototype->New());
            filler.fill(*original, 0);
            original->ByteSizeLong(); // caches sizes for SerializeWithCachedSizes
            // Names the type and round in a failure. To reproduce it, the earlier types and rounds
            // must run as well, because they advance the same generator.
            SCOPED_TRACE(type->full_name() + " round " + std::to_string(round));

            QByteArray json;
            try {
                json = PBLite::encode(*original);
            } catch (const PBLiteError &error) {
                FAIL() << "encode: " << error.what();
            }
            ASSERT_EQ(json.toStdString(), pblitetest::referenceEncode(*original));
            // The road through the binary form, which types without an encoder of their own
            // take, writes the same text; so does a dynamic message of the type, which must
            // not be read as the generated class.
            ASSERT_EQ(PBLite::detail::encodeThroughBinaryForm(*original), json);
            // The dynamic message shares the descriptor with the original, which is what lets
            // CopyFrom() work across the two classes. Its factory is declared outside the loops
            // because it must outlive the messages it makes.
            std::unique_ptr<gp::Message> dynamic(dynamicFactory.GetPrototype(type)->New());
            dynamic->CopyFrom(*original);
            ASSERT_EQ(PBLite::encode(*dynamic), json);
            const auto parsed = nlohmann::json::parse(json.toStdString());
            // Three separate targets, so that no decoder can lean on fields another has already
            // filled.
            std::unique_ptr<gp::Message> decoded(prototype->New());
            std::unique_ptr<gp::Message> viaValue(prototype->New());
            std::unique_ptr<gp::Message> viaReference(prototype->New());
            try {
                PBLite::decode(json, *decoded);
                PBLite::decodeArray(parsed, *viaValue);
                pblitetest::referenceDecode(parsed, *viaReference);
            } catch (const PBLiteError &error) {
                FAIL() << "decode: " << error.what();
            }
            // Both decoders are held against the reference before the original. A failure here
            // points to the quick decoding, while one further down means the decoders agree on a
            // message that differs from what was encoded.
            ASSERT_TRUE(gp::util::MessageDifferencer::Equals(*decoded, *viaReference));
            ASSERT_TRUE(gp::util::MessageDifferencer::Equals(*viaValue, *viaReference));
            // Caches the sizes that deterministicBytes() relies on for the decoded message.
            decoded->ByteSizeLong();
            ASSERT_TRUE(gp::util::MessageDifferencer::Equals(*decoded, *original));
            ASSERT_EQ(deterministicBytes(*decoded), deterministicBytes(*original));
            ASSERT_EQ(PBLite::encode(*decoded), json);
            nonTrivial += json.size() > 2 ? 1 : 0;
        }
    }
    // Guard against a filler that silently leaves everything empty.
    EXPECT_GT(nonTrivial, int(types.size()) * 10);
}

} // namespace
} // namespace palomet
