// Certificate group: a look at the first WIN_CERTIFICATE entry of the
// certificate table. Nothing is validated; the group counts DER SEQUENCE
// headers with two-byte lengths and looks for the countersignature attribute.
#include <algorithm>

#include "certificate_table.h"
#include "feature_groups.h"
#include "pe/byte_reader.h"

namespace {

constexpr int AUTHENTICODE_SLICE = feature_width(FeatureGroup::Authenticode);
constexpr int SIGNED = 0;               // 1.0 for a PKCS#7 entry, or the sequence count
constexpr int NO_COUNTERSIGNATURE = 3;  // the identifier is missing
constexpr int MALFORMED = 4;            // in the file, but header cut short or not PKCS#7
constexpr int SEQUENCE_COUNT = 5;
// Slots 1, 2, 6 and 7 are part of the layout the model expects and stay 0.

// Lengths of the SEQUENCE headers that count: the size range of the
// structures inside an Authenticode signature.
constexpr uint16_t SEQUENCE_MIN_LENGTH = 201;
constexpr uint16_t SEQUENCE_MAX_LENGTH = 9999;

// Contents octets of the OID 1.2.840.113549.1.9.6 (PKCS #9 countersignature).
constexpr unsigned char COUNTERSIGNER_OID[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06};
constexpr uint64_t COUNTERSIGNER_OID_SIZE = sizeof(COUNTERSIGNER_OID);

// Positions j with j + 4 < length holding 30 82 and a big-endian length in
// range. Every position is tested, also those inside a counted sequence.
uint64_t count_sequences(const ByteView& region) {
    uint64_t count = 0;
    for (uint64_t j = 0; j + 4 < region.size; ++j) {
        uint8_t tag = 0, form = 0, high = 0, low = 0;
        if (!region.read_u8(j, tag) || tag != 0x30) continue;
        if (!region.read_u8(j + 1, form) || form != 0x82) continue;
        if (!region.read_u8(j + 2, high) || !region.read_u8(j + 3, low)) continue;
        const uint16_t length = static_cast<uint16_t>((high << 8) | low);
        if (length >= SEQUENCE_MIN_LENGTH && length <= SEQUENCE_MAX_LENGTH) ++count;
    }
    return count;
}

// Start positions i with i + 9 < length, so an identifier that ends on the
// region's last byte is not seen.
bool has_countersigner(const ByteView& region) {
    for (uint64_t i = 0; i + COUNTERSIGNER_OID_SIZE < region.size; ++i) {
        uint64_t k = 0;
        uint8_t b = 0;
        while (k < COUNTERSIGNER_OID_SIZE && region.read_u8(i + k, b) && b == COUNTERSIGNER_OID[k]) ++k;
        if (k == COUNTERSIGNER_OID_SIZE) return true;
    }
    return false;
}

}  // namespace

void extract_authenticode(const unsigned char* data, unsigned long long size, const PEParsed& pe, float* out) {
    std::fill(out, out + AUTHENTICODE_SLICE, 0.0f);
    const ByteView file(data, size);
    const FirstCertificate first = first_certificate(certificate_facts(pe), file);
    if (first.entry == CertificateEntry::None) return;
    if (first.entry == CertificateEntry::Malformed) {
        out[MALFORMED] = 1.0f;
        return;
    }
    out[SIGNED] = 1.0f;

    // dwLength below the header size wraps to a huge value, leaving the end of
    // the file as the only bound; the directory size does not bound the scan.
    const uint64_t declared =
        static_cast<uint32_t>(first.declared_length - static_cast<uint32_t>(WIN_CERTIFICATE_HEADER_SIZE));
    const uint64_t start = first.offset + WIN_CERTIFICATE_HEADER_SIZE;
    const ByteView region = file.slice(start, std::min<uint64_t>(file.size - start, declared));

    const uint64_t sequences = count_sequences(region);
    if (sequences > 0) {
        out[SIGNED] = static_cast<float>(sequences);
        out[SEQUENCE_COUNT] = static_cast<float>(sequences);
    }
    if (!has_countersigner(region)) out[NO_COUNTERSIGNATURE] = 1.0f;
}
