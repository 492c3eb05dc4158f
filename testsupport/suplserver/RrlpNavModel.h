#pragma once

// The scripted servers' one way of turning an ephemeris into the RRLP
// navigation-model element, which the SUPL server sends inside RRLP and the
// LBS1 server inside its assistance answer. Only for the servers' own
// sources: it needs the generated codec's headers.

// The C library's headers first: the generated ones ask for old feature
// macros otherwise.
#include <cstdlib>

extern "C" {
#include "NavModelElement.h"
}

#include "testsupport/suplserver/SuplServer.h"

namespace testsupport {

// A new element (calloc'd, freed with the structure that holds it or with
// ASN_STRUCT_FREE) carrying `e` as a new satellite with its model.
NavModelElement_t* NewRrlpNavModelElement(const ScriptedSuplEphemeris& e);

}  // namespace testsupport
