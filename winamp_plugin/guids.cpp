// Defines the GUIDs that the widl-generated header declares: the interface,
// the class and the type library.
#include <windows.h>
#include <ocidl.h>

#include <initguid.h>

#include "gen_quorbel.h"
