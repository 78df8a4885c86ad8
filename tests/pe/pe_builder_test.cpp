#include <gtest/gtest.h>

#include "pe_builder.h"

// The builder lays headers where the format puts them; the parser tests rely on it.
TEST(PeBuilder, HeadersAtFormatOffsets) {
    for (bool plus : {false, true}) {
        PeBuilder b;
        b.pe32_plus = plus;
        b.layout({TestSection{".text"}});
        EXPECT_EQ(b.bytes[0], 'M');
        EXPECT_EQ(b.bytes[0x80], 'P');
        EXPECT_EQ(b.bytes[b.optional_offset()], plus ? 0x0b : 0x0b);
        EXPECT_EQ(b.bytes[b.optional_offset() + 1], plus ? 0x02 : 0x01);
        EXPECT_EQ(b.section_table_offset(), 0x80u + 24 + (plus ? 240 : 224));
        EXPECT_EQ(b.size(), 0x600u);  // raw data of the one section ends at 0x400 + 0x200
    }
}
