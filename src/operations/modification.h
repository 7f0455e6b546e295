// Record modification: the modification menu and its game and preview twins.
#pragma once

#include "archive/records.h"

void MENUMODIFICA(PGAME& games, PPREV& previews);
