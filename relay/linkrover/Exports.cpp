// The exports live in Linkrover_implement.cpp, linked whole from korvain_linkrover.
