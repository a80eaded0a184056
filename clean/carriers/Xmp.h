#pragma once

#include <string>
#include <string_view>

// The XMP carrier: GPS properties in an XMP packet's text, wherever the packet stands.

// True when some reader would find a GPS property of the exif or exifEX namespace in the packet text: read
// strictly, in libxml2's recovery mode (no network, no entities, no DTD) and by a tolerant scan of the text.
bool XMPHasLocation(std::string_view AText, std::string* ALatitude = nullptr, std::string* ALongitude = nullptr);

// Removes every GPS property of the exif and exifEX namespaces (elements with their content, attributes) from
// the packet text and nothing else. AKeepSize blanks them with spaces instead, so that the packet keeps its
// length. False when nothing was there; throws ELocationNotRemovable when a property remains readable.
bool RemoveXMPLocation(std::string& AText, bool AKeepSize);
