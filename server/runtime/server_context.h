#pragma once
// The one interface through which code below server/core (pipeline, transports, net) reaches the
// server context. server/core's context implements it and installs itself at start-up; only
// forward-declared types appear here, so this header includes nothing of the layers above.

#include <cstddef>

namespace q7 {

class IServerContext {
public:
    virtual ~IServerContext() = default;

    // --- Process-wide services the action tree uses ---

    // The use-alias flag of the server configuration; the export action names channels by it.
    virtual bool UseAliases() const = 0;
    // Stores a stream's metadata document in the metadata cache under its 16-byte identifier.
    virtual void StoreMetaData(const unsigned char* streamId16, const unsigned char* document,
                               std::size_t size) = 0;
    // The port of the HTTP control server (0 when it does not run); transmit actions announce it.
    virtual unsigned short GetControlPort() const = 0;

    // --- The I/O pool ---
    // The pool on which strands, sockets and timers are made; it outlives every user.
    // ("class" declares q7::CIOService here, so this section needs no include.)
    virtual class CIOService& GetIOService() = 0;
};

// The installed context, or null before start-up and after shut-down.
IServerContext* GetServerContext();
void SetServerContext(IServerContext* context);

}  // namespace q7
