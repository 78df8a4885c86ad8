// The certificate table: its data directory entry holds a file offset (not an
// RVA) and a size, and the table starts with a WIN_CERTIFICATE header
// (dwLength, wRevision, wCertificateType) in front of the first certificate.
// The signed-file rule and the certificate group read that header here.
#pragma once

#include <cstdint>

#include "pe/byte_reader.h"
#include "pe/pe_parsed.h"

constexpr int CERTIFICATE_TABLE_DIRECTORY = 4;
constexpr uint64_t WIN_CERTIFICATE_HEADER_SIZE = 8;
constexpr uint16_t WIN_CERT_TYPE_PKCS_SIGNED_DATA = 2;

// What the certificate table's look-up needs from the parsed image, so that
// the image itself can be released before the prediction.
struct CertificateFacts {
    bool valid = false;
    uint32_t number_of_rva_and_sizes = 0;
    uint32_t offset = 0;  // the certificate table's entry holds a file offset
    uint32_t size = 0;
};

CertificateFacts certificate_facts(const PEParsed& pe);

enum class CertificateEntry {
    None,        // no table: image not valid, no such directory, offset or size 0, or not inside the file
    Malformed,   // a table in the file, but its header is cut short or not PKCS#7 signed data
    SignedData,  // the first entry is PKCS#7 signed data
};

struct FirstCertificate {
    CertificateEntry entry = CertificateEntry::None;
    uint64_t offset = 0;           // of the header in the file
    uint32_t declared_length = 0;  // dwLength as written, header included; read for SignedData only
};

// The first entry's header, every read bounds-checked against the file: an
// offset near 4 GiB never wraps into it.
FirstCertificate first_certificate(const CertificateFacts& cert, const ByteView& file);
