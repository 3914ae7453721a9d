// rijndael: the AES block cipher behind the anonymiser, over OpenSSL's
// libcrypto (EVP, which uses AES-NI where the processor has it).
//
// One process-wide context: rijndael_init keys it, blockEncrypt then encrypts
// whole 16-byte blocks with it. Only what the anonymiser needs is provided:
// ECB encryption with 16-, 24- or 32-byte keys.
#ifndef MURROW_RIJNDAEL_H
#define MURROW_RIJNDAEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RIJNDAEL_MODE_ECB = 1,
    RIJNDAEL_MODE_CBC = 2,
    RIJNDAEL_MODE_CFB1 = 3
};

enum {
    RIJNDAEL_DIR_ENCRYPT = 0,
    RIJNDAEL_DIR_DECRYPT = 1
};

enum {
    RIJNDAEL_KEY_16BYTES = 16,
    RIJNDAEL_KEY_24BYTES = 24,
    RIJNDAEL_KEY_32BYTES = 32
};

#define RIJNDAEL_BLOCK_BYTES 16

enum {
    RIJNDAEL_SUCCESS = 0,
    RIJNDAEL_UNSUPPORTED_MODE = -1,
    RIJNDAEL_UNSUPPORTED_DIRECTION = -2,
    RIJNDAEL_BAD_KEY = -3,
    RIJNDAEL_NOT_INITIALIZED = -4,
    RIJNDAEL_BAD_LENGTH = -5,
    RIJNDAEL_CIPHER_FAILURE = -6
};

// Keys the context. init_vector is unused in ECB mode (pass null).
int rijndael_init(int mode, int direction, const uint8_t *key, int key_length,
                  const uint8_t *init_vector);

// Encrypts input_bits / 128 consecutive blocks from input into output (which
// may be the same buffer). input_bits must be a multiple of 128. Returns the
// number of bits encrypted, or a negative RIJNDAEL_ code. Passing many
// blocks in one call is much cheaper than one call per block.
int blockEncrypt(const uint8_t *input, int input_bits, uint8_t *output);

#ifdef __cplusplus
}
#endif

#endif
