#pragma once

// Counts the internet sockets this test process opens (IPv4 and IPv6; local sockets are not counted), so that a
// test can show that something reached no network at all. The count covers every library of the process.
namespace netguard {

long InternetSockets();

} // namespace netguard
