// The variable kinds the slot's factory can make.
#pragma once

// Registers every kind built into the engine with CVariableField::RegisterKind (once; later
// calls do nothing). The slot and the manager call it before they make or load a variable.
void RegisterVariableKinds();
