// AES through one EVP context that lives as long as the process. ECB without
// padding: every call hands EVP whole blocks, so nothing is ever held back.
#include "rijndael.h"

#include <openssl/evp.h>

namespace {

EVP_CIPHER_CTX *ctx = nullptr;
bool keyed = false;

const EVP_CIPHER *ecb_cipher(int key_length) {
    switch (key_length) {
        case RIJNDAEL_KEY_16BYTES: return EVP_aes_128_ecb();
        case RIJNDAEL_KEY_24BYTES: return EVP_aes_192_ecb();
        case RIJNDAEL_KEY_32BYTES: return EVP_aes_256_ecb();
        default: return nullptr;
    }
}

}  // namespace

extern "C" {

int rijndael_init(int mode, int direction, const uint8_t *key, int key_length,
                  const uint8_t *init_vector) {
    (void)init_vector;   // ECB has none
    keyed = false;
    if (mode != RIJNDAEL_MODE_ECB) return RIJNDAEL_UNSUPPORTED_MODE;
    if (direction != RIJNDAEL_DIR_ENCRYPT) return RIJNDAEL_UNSUPPORTED_DIRECTION;
    const EVP_CIPHER *cipher = ecb_cipher(key_length);
    if (!cipher || !key) return RIJNDAEL_BAD_KEY;
    if (!ctx && !(ctx = EVP_CIPHER_CTX_new())) return RIJNDAEL_CIPHER_FAILURE;
    if (EVP_EncryptInit_ex(ctx, cipher, nullptr, key, nullptr) != 1) return RIJNDAEL_CIPHER_FAILURE;
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    keyed = true;
    return RIJNDAEL_SUCCESS;
}

int blockEncrypt(const uint8_t *input, int input_bits, uint8_t *output) {
    if (!keyed) return RIJNDAEL_NOT_INITIALIZED;
    if (input_bits < 0 || input_bits % (8 * RIJNDAEL_BLOCK_BYTES) != 0 || !input || !output)
        return RIJNDAEL_BAD_LENGTH;
    if (input_bits == 0) return 0;
    int written = 0;
    if (EVP_EncryptUpdate(ctx, output, &written, input, input_bits / 8) != 1 || written != input_bits / 8)
        return RIJNDAEL_CIPHER_FAILURE;
    return input_bits;
}

}  // extern "C"
