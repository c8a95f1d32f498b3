// How the program's server context reaches the discovery library (a discovery manager for what is found,
// and a discovery object of its own whose announcement object publishes the outputs) and the recordings
// catalogues.
#pragma once

// Installs both makers for the context; the first context made says in the log when discovery is off.
void InstallDiscoveryServices();
