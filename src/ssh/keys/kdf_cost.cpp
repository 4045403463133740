#include "ssh/keys/kdf_cost.hpp"

#include "ssh/keys/owned.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>

namespace parlowen::ssh {

namespace {

Error unreadable() { return fail("damaged key: the PKCS#8 encryption parameters cannot be read"); }

// The parameters in `slot` as `T`, or none when they are not that sequence.
template <class T, auto Free>
Owned<T, Free> unpack(const ASN1_TYPE* slot, const ASN1_ITEM* item) {
    Owned<T, Free> out(static_cast<T*>(ASN1_TYPE_unpack_sequence(item, slot)));
    ERR_clear_error();
    return out;
}

// An object's short name, or its dotted form, for an error text.
std::string name_of(const ASN1_OBJECT* object) {
    const int nid = OBJ_obj2nid(object);
    const char* name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    if (name != nullptr && printable_name(name)) return name;
    char dotted[64];
    const int n = OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    ERR_clear_error();
    return n > 0 && static_cast<std::size_t>(n) < sizeof dotted && printable_name(dotted) ? dotted : "?";
}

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
// -2147483649 becomes 2^31 - 1 iterations. Every count that passes the limits below is read
// the same in all of these widths.
Result<std::uint64_t> count_of(const ASN1_INTEGER* n, std::string_view what) {
    if (n == nullptr) return unreadable();
    std::uint64_t v = 0;
    const bool read = ASN1_INTEGER_get_uint64(&v, n) == 1;
    ERR_clear_error();
    if (read && v >= 1) return v;
    if (read || ASN1_STRING_type(n) == V_ASN1_NEG_INTEGER) {
        return fail("damaged key: " + std::string(what) + " " + decimal_of(n) + " is not a count from 1 up");
    }
    return UINT64_MAX;  // beyond 64 bits
}

Status check_iterations(const ASN1_INTEGER* iter, std::string_view what, const KdfLimits& limits) {
    auto n = count_of(iter, what);
    if (!n) return std::move(n).take_error();
    if (*n > limits.pbkdf2_iterations) return fail(kdf_too_costly(what, *n, limits.pbkdf2_iterations));
    return {};
}

Status check_scrypt(const ASN1_TYPE* parameters, const KdfLimits& limits) {
    auto p = unpack<SCRYPT_PARAMS, SCRYPT_PARAMS_free>(parameters, ASN1_ITEM_rptr(SCRYPT_PARAMS));
    if (!p) return unreadable();
    const auto n = count_of(p->costParameter, "scrypt N");
    const auto r = count_of(p->blockSize, "scrypt r");
    const auto q = count_of(p->parallelizationParameter, "scrypt p");
    for (const auto* f : {&n, &r, &q}) {
        if (!*f) return fail(f->error());
    }
    // Saturating product: any factor beyond the limit is already too much.
    std::uint64_t work = 1;
    for (std::uint64_t f : {*n, *r, *q}) {
        if (work > UINT64_MAX / f) {
            work = UINT64_MAX;
            break;
        }
        work *= f;
    }
    if (work > limits.scrypt_work) return fail(kdf_too_costly("scrypt work (N times r times p)", work, limits.scrypt_work));
    return {};
}

// PBES2: OpenSSL looks its key derivation up in the same table as the scheme.
Status check_pbes2(const ASN1_TYPE* parameters, const KdfLimits& limits) {
    auto pbe2 = unpack<PBE2PARAM, PBE2PARAM_free>(parameters, ASN1_ITEM_rptr(PBE2PARAM));
    if (!pbe2 || pbe2->keyfunc == nullptr || pbe2->keyfunc->algorithm == nullptr) return unreadable();
    const X509_ALGOR* kdf = pbe2->keyfunc;
    const int nid = OBJ_obj2nid(kdf->algorithm);
    EVP_PBE_KEYGEN_EX* keygen = nullptr;
    const bool known = nid != NID_undef && EVP_PBE_find_ex(EVP_PBE_TYPE_KDF, nid, nullptr, nullptr, nullptr, &keygen) == 1;
    ERR_clear_error();
    if (known && nid == NID_id_pbkdf2) {
        auto p = unpack<PBKDF2PARAM, PBKDF2PARAM_free>(kdf->parameter, ASN1_ITEM_rptr(PBKDF2PARAM));
        if (!p) return unreadable();
        return check_iterations(p->iter, "PBKDF2 iterations", limits);
    }
    if (known && keygen == &PKCS5_v2_scrypt_keyivgen_ex) return check_scrypt(kdf->parameter, limits);
    return fail("unsupported PKCS#8 key derivation " + name_of(kdf->algorithm));
}

}  // namespace

Status check_pkcs8_scheme(const X509_ALGOR* scheme, const KdfLimits& limits) {
    if (scheme == nullptr || scheme->algorithm == nullptr) return unreadable();
    const int nid = OBJ_obj2nid(scheme->algorithm);
    EVP_PBE_KEYGEN_EX* keygen = nullptr;
    const bool known = nid != NID_undef && EVP_PBE_find_ex(EVP_PBE_TYPE_OUTER, nid, nullptr, nullptr, nullptr, &keygen) == 1;
    ERR_clear_error();
    if (known && keygen == &PKCS5_v2_PBE_keyivgen_ex) return check_pbes2(scheme->parameter, limits);
    if (known && (keygen == &PKCS5_PBE_keyivgen_ex || keygen == &PKCS12_PBE_keyivgen_ex)) {
        // A salt and an iteration count, of PBKDF1 or of PKCS#12's own derivation.
        auto pbe = unpack<PBEPARAM, PBEPARAM_free>(scheme->parameter, ASN1_ITEM_rptr(PBEPARAM));
        if (!pbe) return unreadable();
        return check_iterations(pbe->iter, keygen == &PKCS5_PBE_keyivgen_ex ? "PBES1 iterations" : "PKCS#12 iterations",
                                limits);
    }
    return fail("unsupported PKCS#8 key encryption " + name_of(scheme->algorithm));
}

}  // namespace parlowen::ssh
