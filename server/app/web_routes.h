// The routes the program itself serves on the control port, beside those the server core adds for its
// status documents and outputs. Registered once, before the port is opened, so they exist for the first
// connection.
#pragma once

namespace q7 {

class CContext;

void RegisterWebRoutes(CContext& context);

}  // namespace q7
