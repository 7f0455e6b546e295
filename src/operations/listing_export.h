// The monthly listing: the print menu and the game and preview exports.
#pragma once

#include "archive/records.h"

void MENUSTAMPA(PGAME games, PPREV previews);
