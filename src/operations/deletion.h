// Record deletion: the deletion menu and its game and preview twins.
#pragma once

#include "archive/records.h"

void MENUELIMINAZIONE(PGAME& games, PPREV& previews);
