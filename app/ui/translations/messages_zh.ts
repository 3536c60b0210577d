<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<!-- Texts the program shows that had no Chinese yet: the update download's
     outcomes, the diagnosis host's load failures, the words on the VCI's
     picture and the button of a plain message box (Qt's own text, looked up
     in this catalogue). -->
<context>
    <name>QObject</name>
    <message>
        <source>Server response failure</source>
        <translation>服务器响应失败</translation>
    </message>
    <message>
        <source>Unable to write to file</source>
        <translation>无法写入文件</translation>
    </message>
    <message>
        <source>Load %1 err!</source>
        <translation>加载 %1 失败!</translation>
    </message>
    <message>
        <source>err</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>已连接</translation>
    </message>
    <message>
        <source>not connected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>no VCI</source>
        <translation>无VCI设备</translation>
    </message>
</context>
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
</TS>
