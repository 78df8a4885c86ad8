/*
 * Copies the certificate directory's validity, offset and size out of the parsed image. It then
 * reads the first WIN_CERTIFICATE header from the raw file and classifies the entry as absent,
 * malformed or PKCS#7 signed data. certificate_facts runs first, so the image can be released
 * before first_certificate.
 */
#include "certificate_table.h"

namespace {

// wCertificateType follows dwLength (4 bytes) and wRevision (2 bytes), so it starts at 4 + 2 = 6.
constexpr uint64_t WIN_CERTIFICATE_TYPE_OFFSET = 6;

}  // namespace

CertificateFacts certificate_facts(const PEParsed& pe) {
    CertificateFacts cert;
    cert.valid = pe.valid;
    cert.number_of_rva_and_sizes = pe.number_of_rva_and_sizes;
    cert.offset = pe.data_directories[CERTIFICATE_TABLE_DIRECTORY].virtual_address;
    cert.size = pe.data_directories[CERTIFICATE_TABLE_DIRECTORY].size;
    return cert;
}

FirstCertificate first_certificate(const CertificateFacts& cert, const ByteView& file) {
    FirstCertificate first;
    if (!cert.valid || cert.number_of_rva_and_sizes <= CERTIFICATE_TABLE_DIRECTORY) return first;
    if (cert.offset == 0 || cert.size == 0 || !file.contains(cert.offset, cert.size)) return first;

    first.offset = cert.offset;
    uint16_t type = 0;
    if (!file.contains(first.offset, WIN_CERTIFICATE_HEADER_SIZE) ||
        !file.read_u16(first.offset + WIN_CERTIFICATE_TYPE_OFFSET, type) || type != WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
        first.entry = CertificateEntry::Malformed;
        return first;
    }
    first.entry = CertificateEntry::SignedData;
    // The header check above puts all 8 header bytes inside the file, so dwLength at the header's
    // start is readable.
    file.read_u32(first.offset, first.declared_length);
    return first;
}
