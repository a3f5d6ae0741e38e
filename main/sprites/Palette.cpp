#include "sprites/Palette.h"

namespace Palette {

const ColorTable& colors() {
    static const ColorTable table{
        {QChar('D'), {58, 32, 14}},    // dark brown outline
        {QChar('B'), {122, 74, 36}},   // brown fur
        {QChar('b'), {150, 96, 52}},   // light fur
        {QChar('T'), {236, 190, 140}}, // light tan skin (face, belly)
        {QChar('t'), {198, 146, 96}},  // darker tan (ears, nose, hands, feet)
        {QChar('K'), {20, 20, 20}},    // black (pupils)
        {QChar('W'), {255, 255, 255}}, // white (eyes)
        {QChar('P'), {200, 90, 90}},   // pink (open mouth)
        {QChar('G'), {62, 142, 58}},   // vine green
        {QChar('g'), {42, 99, 39}},    // dark vine green
        {QChar('L'), {98, 190, 80}},   // leaf green
        {QChar('Y'), {255, 210, 63}},  // gold
        {QChar('y'), {214, 160, 20}},  // dark gold
        {QChar('O'), {120, 80, 8}},    // gold outline
        {QChar('S'), {255, 246, 190}}, // shine
    };
    return table;
}

} // namespace Palette
