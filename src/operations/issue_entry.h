// Issue entry: the entry menu and the game and preview batches.
#pragma once

// The entry menu: works on the global heads LGIOCHI and LPREV, and appends to them.
void MENUGIORNALE();
