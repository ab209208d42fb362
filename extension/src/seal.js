// Seals a password to the application's one-time key of a save, in the box layout the
// application opens: ephemeral X25519 key, XChaCha20-Poly1305 nonce, then ciphertext and tag,
// under a key from HKDF-SHA-256 over the shared secret, salted with both public keys.
import sodium from 'libsodium-wrappers';

const info = new TextEncoder().encode('Quillhaven sealed-box v1');

function joined(...parts) {
  const all = new Uint8Array(parts.reduce((length, part) => length + part.length, 0));
  let at = 0;
  for (const part of parts) {
    all.set(part, at);
    at += part.length;
  }
  return all;
}

export async function sealPassword(recipientBase64, password) {
  await sodium.ready;
  const recipient = sodium.from_base64(recipientBase64, sodium.base64_variants.ORIGINAL);
  const ephemeral = sodium.crypto_box_keypair();
  const shared = sodium.crypto_scalarmult(ephemeral.privateKey, recipient);
  const material = await crypto.subtle.importKey('raw', shared, 'HKDF', false, ['deriveBits']);
  const salt = joined(ephemeral.publicKey, recipient);
  const key = new Uint8Array(
    await crypto.subtle.deriveBits({name: 'HKDF', hash: 'SHA-256', salt, info}, material, 256));
  const nonce = sodium.randombytes_buf(sodium.crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  const plain = sodium.from_string(password);
  const sealed = sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(plain, null, null, nonce, key);
  for (const secret of [ephemeral.privateKey, shared, key, plain]) sodium.memzero(secret);
  return sodium.to_base64(joined(ephemeral.publicKey, nonce, sealed), sodium.base64_variants.ORIGINAL);
}
