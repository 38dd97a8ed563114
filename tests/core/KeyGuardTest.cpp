#include "app/KeyGuard.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

using parlora::KeyGuard;

TEST(KeyGuard, SwallowsReloadDevToolsAndViewSourceOnly) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool guarded;
    } cases[] = {
        {Qt::Key_R, Qt::ControlModifier, true},
        {Qt::Key_R, Qt::MetaModifier, true},
        {Qt::Key_F5, Qt::NoModifier, true},
        {Qt::Key_F12, Qt::NoModifier, true},
        {Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier, true},
        {Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier, true},
        {Qt::Key_I, Qt::MetaModifier | Qt::AltModifier, true},
        {Qt::Key_U, Qt::ControlModifier, true},
        {Qt::Key_R, Qt::NoModifier, false},
        {Qt::Key_C, Qt::ControlModifier, false},
        {Qt::Key_V, Qt::ControlModifier, false},
        {Qt::Key_I, Qt::ControlModifier, false},
        {Qt::Key_K, Qt::ControlModifier, false},
    };
    for (const auto& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(KeyGuard::isGuarded(event), c.guarded) << "key " << c.key << " mods " << c.mods.toInt();
    }
}
