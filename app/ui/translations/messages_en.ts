<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<!-- The English side of messages_zh.ts: the texts as written. -->
<context>
    <name>QObject</name>
    <message>
        <source>Server response failure</source>
        <translation>Server response failure</translation>
    </message>
    <message>
        <source>Unable to write to file</source>
        <translation>Unable to write to file</translation>
    </message>
    <message>
        <source>Load %1 err!</source>
        <translation>Load %1 err!</translation>
    </message>
    <message>
        <source>err</source>
        <translation>err</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>connected</translation>
    </message>
    <message>
        <source>not connected</source>
        <translation>not connected</translation>
    </message>
    <message>
        <source>no VCI</source>
        <translation>no VCI</translation>
    </message>
</context>
</TS>
