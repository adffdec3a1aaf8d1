/*
 * Converts between bytes and Base64 text by pushing an OpenSSL Base64 filter onto a memory BIO:
 * encoding writes through the filter, decoding reads through it. Input longer than INT_MAX or a
 * BIO that cannot be created gives an empty result.
 */
#include "RireVoradove/FillMetadata/Base64Utilities.h"

#include <climits>

#include <openssl/bio.h>
#include <openssl/evp.h>

TagLib::ByteVector TagLib::EncodeBase64(const ByteVector &input) {
    ByteVector result;
    if (input.size() > static_cast<unsigned int>(INT_MAX)) return result;

    BIO *filter = BIO_new(BIO_f_base64());
    if (!filter) return result;
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    BIO *sink = BIO_new(BIO_s_mem());
    if (!sink) {
        BIO_free_all(filter);
        return result;
    }
    BIO *chain = BIO_push(filter, sink);

    // The filter holds back an incomplete group of three bytes until the flush, so the sink is
    // read only afterwards: the single byte "M" becomes "TQ==".
    if (!input.isEmpty()) BIO_write(chain, input.data(), static_cast<int>(input.size()));
    (void)BIO_flush(chain);

    char *data = nullptr;
    long length = BIO_get_mem_data(sink, &data);
    // The bytes are copied here because data points into the sink's own buffer, which goes away
    // with the chain.
    if (length > 0 && data) result = ByteVector(data, static_cast<unsigned int>(length));

    BIO_free_all(chain);
    return result;
}

TagLib::ByteVector TagLib::DecodeBase64(const ByteVector &input) {
    ByteVector result;
    if (input.isEmpty() || input.size() > static_cast<unsigned int>(INT_MAX)) return result;

    BIO *filter = BIO_new(BIO_f_base64());
    if (!filter) return result;
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    // This BIO reads input in place, so input must outlive the chain.
    BIO *source = BIO_new_mem_buf(input.data(), static_cast<int>(input.size()));
    if (!source) {
        BIO_free_all(filter);
        return result;
    }
    BIO *chain = BIO_push(filter, source);

    char chunk[512];
    for (;;) {
        int count = BIO_read(chain, chunk, sizeof chunk);
        // Both the end of the data and an error stop the loop; chunks decoded earlier are kept.
        if (count <= 0) break;
        result.append(ByteVector(chunk, static_cast<unsigned int>(count)));
    }

    BIO_free_all(chain);
    return result;
}
