// The engine's built-in defaults for its signature and its secrets. They are
// defaults of settings, never fixed values: the engine settings, a store's
// connection and a new configuration's Administrator start from them, and
// every one of them can be changed. Kept here, in one place, so that no
// other file spells them.
#pragma once

namespace vxl {

// The built-in signature (13 characters): its digest opens every
// configuration, catalog, table, backup and update file and every frame, and
// files made with it stay acceptable whatever the current signature is.
inline constexpr const char* DefaultEngineSignature = "VexalonEngine";
// The default password of encrypted files and connections.
inline constexpr const char* DefaultEncryptionPassword = "plumqorvent";
// The password a new configuration's Administrator user starts with.
inline constexpr const char* DefaultAdministratorPassword = "TrumKesvol";

}  // namespace vxl
