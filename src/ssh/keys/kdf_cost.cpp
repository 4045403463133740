#include "ssh/keys/kdf_cost.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace parlowen::ssh {

namespace {

template <auto Free>
struct Freer {
    template <class T>
    void operator()(T* p) const noexcept { Free(p); }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, Freer<Free>>;

// The integer exactly, in decimal, for an error text.
std::string decimal_of(const ASN1_INTEGER* n) {
    Owned<BIGNUM, BN_free> bn(ASN1_INTEGER_to_BN(n, nullptr));
    char* text = bn ? BN_bn2dec(bn.get()) : nullptr;
    std::string out = text != nullptr ? text : "?";
    OPENSSL_free(text);
    return out;
}

// An ASN.1 integer as a count from 1 up (beyond 64 bits it saturates), or the reason it is not
// one. Nothing below 1 is left to OpenSSL: OpenSSL 3.0 reads some counts through a long into an
// int (PBKDF2 and the PKCS#12 schemes) or into 64 unsigned bits (PBES1), so that, say,
// -2147483649 becomes 2^31 - 1 iterations.
Result<std::uint64_t> count_of(const ASN1_INTEGER* n, std::string_view what) {
    std::uint64_t v = 0;
    const bool read = ASN1_INTEGER_get_uint64(&v, n) == 1;
    ERR_clear_error();
    if (read && v >= 1) return v;
    if (read || ASN1_STRING_type(n) == V_ASN1_NEG_INTEGER) {
        return fail("damaged key: " + std::string(what) + " " + decimal_of(n) + " is not a count from 1 up");
    }
    return UINT64_MAX;  // beyond 64 bits
}

Status check_iterations(const ASN1_INTEGER* iter, const KdfLimits& limits) {
    // OpenSSL counts an absent iteration count (which its decoder never leaves) as one.
    if (iter == nullptr) return {};
    auto n = count_of(iter, "PBKDF2 iterations");
    if (!n) return std::move(n).take_error();
    if (*n > limits.pbkdf2_iterations) return fail(kdf_too_costly("PBKDF2 iterations", *n, limits.pbkdf2_iterations));
    return {};
}

Status check_algorithm(const X509_ALGOR* alg, const KdfLimits& limits) {
    if (alg == nullptr || alg->parameter == nullptr || alg->parameter->type != V_ASN1_SEQUENCE) return {};
    if (OBJ_obj2nid(alg->algorithm) != NID_pbes2) {
        // PBES1 and the PKCS#12 schemes: a salt and an iteration count.
        Owned<PBEPARAM, PBEPARAM_free> pbe(
            static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)));
        ERR_clear_error();
        return pbe ? check_iterations(pbe->iter, limits) : Status{};
    }
    Owned<PBE2PARAM, PBE2PARAM_free> pbe2(
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
    ERR_clear_error();
    if (!pbe2 || pbe2->keyfunc == nullptr || pbe2->keyfunc->parameter == nullptr) return {};
    const X509_ALGOR* kdf = pbe2->keyfunc;
    if (kdf->parameter->type != V_ASN1_SEQUENCE) return {};
    switch (OBJ_obj2nid(kdf->algorithm)) {
        case NID_id_pbkdf2: {
            Owned<PBKDF2PARAM, PBKDF2PARAM_free> p(
                static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf->parameter)));
            ERR_clear_error();
            return p ? check_iterations(p->iter, limits) : Status{};
        }
        case NID_id_scrypt: {
            Owned<SCRYPT_PARAMS, SCRYPT_PARAMS_free> p(
                static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), kdf->parameter)));
            ERR_clear_error();
            if (!p) return {};
            if (p->costParameter == nullptr || p->blockSize == nullptr || p->parallelizationParameter == nullptr) return {};
            const auto n = count_of(p->costParameter, "scrypt N");
            const auto r = count_of(p->blockSize, "scrypt r");
            const auto q = count_of(p->parallelizationParameter, "scrypt p");
            for (const auto* f : {&n, &r, &q}) {
                if (!*f) return fail(f->error());
            }
            // Saturating product: any factor beyond the limit is already too much.
            std::uint64_t work = 1;
            for (std::uint64_t f : {*n, *r, *q}) {
                if (f != 0 && work > UINT64_MAX / f) {
                    work = UINT64_MAX;
                    break;
                }
                work *= f;
            }
            if (work > limits.scrypt_work) return fail(kdf_too_costly("scrypt work (N times r times p)", work, limits.scrypt_work));
            return {};
        }
        default: return {};
    }
}

}  // namespace

Status check_pem_kdf_cost(std::string_view text, const KdfLimits& limits) {
    if (text.find("ENCRYPTED PRIVATE KEY") == std::string_view::npos || text.size() > INT_MAX) return {};
    Owned<BIO, BIO_free> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return {};
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* der = nullptr;
        long len = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &der, &len) != 1) break;
        std::string_view block = name != nullptr ? name : "";
        Status st;
        if (block == "ENCRYPTED PRIVATE KEY") {
            const unsigned char* p = der;
            Owned<X509_SIG, X509_SIG_free> sig(d2i_X509_SIG(nullptr, &p, len));
            if (sig) {
                const X509_ALGOR* alg = nullptr;
                const ASN1_OCTET_STRING* digest = nullptr;
                X509_SIG_get0(sig.get(), &alg, &digest);
                st = check_algorithm(alg, limits);
            }
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(der);
        if (!st) return st;
    }
    ERR_clear_error();
    return {};
}

}  // namespace parlowen::ssh
