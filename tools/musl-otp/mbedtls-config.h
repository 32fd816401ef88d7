/* mbedTLS as the launcher's update transport uses it: a TLS 1.2 client (ECDHE with AES-GCM only)
   that verifies the server's chain against the system's CA store and checks its host name. It
   makes no system call of its own: the launcher hands it the socket's I/O (the library's I/O
   callbacks), the CA files' bytes and random bytes (mbedtls_hardware_poll). Built into the library
   and installed as its mbedtls/mbedtls_config.h, so that whatever includes the headers sees the
   same choices.
   TLS 1.3 (MBEDTLS_SSL_PROTO_TLS1_3 with the PSA crypto core it needs, RSA-PSS and HKDF) would add
   about 50 KB to every launcher, and the update's trust does not rest on TLS: the signed manifest
   is its root, so TLS 1.2, which every server and proxy speaks, serves. */
#ifndef MBEDTLS_CONFIG_H
#define MBEDTLS_CONFIG_H

/* Time for the validity of certificates; no files, sockets, timers or entropy of its own. */
#define MBEDTLS_HAVE_ASM
#define MBEDTLS_HAVE_TIME
#define MBEDTLS_HAVE_TIME_DATE
#define MBEDTLS_NO_PLATFORM_ENTROPY
#define MBEDTLS_ENTROPY_HARDWARE_ALT
#define MBEDTLS_ENTROPY_C
#define MBEDTLS_CTR_DRBG_C

/* A client of TLS 1.2 that names the server it asks for. */
#define MBEDTLS_SSL_TLS_C
#define MBEDTLS_SSL_CLI_C
#define MBEDTLS_SSL_PROTO_TLS1_2
#define MBEDTLS_SSL_SERVER_NAME_INDICATION
#define MBEDTLS_SSL_EXTENDED_MASTER_SECRET
#define MBEDTLS_KEY_EXCHANGE_ECDHE_ECDSA_ENABLED
#define MBEDTLS_KEY_EXCHANGE_ECDHE_RSA_ENABLED

/* Key exchange and signatures of the public web: X25519, P-256 and P-384; ECDSA and RSA. */
#define MBEDTLS_ECP_C
#define MBEDTLS_ECDH_C
#define MBEDTLS_ECDSA_C
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_ECP_DP_SECP384R1_ENABLED
#define MBEDTLS_ECP_DP_CURVE25519_ENABLED
#define MBEDTLS_ECP_FIXED_POINT_OPTIM 0 /* no precomputed tables: the client multiplies a handful of times */
#define MBEDTLS_SHA256_SMALLER
#define MBEDTLS_SHA512_SMALLER
#define MBEDTLS_BIGNUM_C
#define MBEDTLS_RSA_C
#define MBEDTLS_PKCS1_V15
#define MBEDTLS_MPI_MAX_SIZE 512 /* RSA keys of up to 4096 bits */

/* Records: AES-GCM, which every server offers; only its encrypting half is needed. */
#define MBEDTLS_CIPHER_C
#define MBEDTLS_AES_C
#define MBEDTLS_AES_FEWER_TABLES
#define MBEDTLS_BLOCK_CIPHER_NO_DECRYPT
#define MBEDTLS_GCM_C

/* Hashes: SHA-256 and SHA-384 for handshakes and chains. SHA-1 only so that the roots of the CA
   store that sign themselves with it load (a chain's own signatures may not use it). */
#define MBEDTLS_MD_C
#define MBEDTLS_SHA1_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_SHA384_C
#define MBEDTLS_SHA512_C

/* Certificates: X.509 chains in PEM or DER and their keys, without the texts that describe them. */
#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_ASN1_WRITE_C
#define MBEDTLS_OID_C
#define MBEDTLS_BASE64_C
#define MBEDTLS_PEM_PARSE_C
#define MBEDTLS_PK_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_X509_USE_C
#define MBEDTLS_X509_CRT_PARSE_C
#define MBEDTLS_X509_REMOVE_INFO

/* A server may send records of the full 16 KiB; what the client sends is small. */
#define MBEDTLS_SSL_IN_CONTENT_LEN 16384
#define MBEDTLS_SSL_OUT_CONTENT_LEN 4096

#endif
