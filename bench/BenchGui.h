// Benchmarks of the word-processor layer run inside a Qt application (fonts,
// colours) on the offscreen platform unless another one is named.
#pragma once

#include <QGuiApplication>

#include <benchmark/benchmark.h>

inline int RunGuiBenchmarks(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
