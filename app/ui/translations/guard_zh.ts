<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>%1 (the interpreter of %2)</source>
        <translation>%1（%2 的解释器）</translation>
    </message>
    <message>
        <source>a script whose first line names no usable interpreter</source>
        <translation>脚本首行未指定可用的解释器</translation>
    </message>
    <message>
        <source>a symbolic link that another user owns</source>
        <translation>属于其他用户的符号链接</translation>
    </message>
    <message>
        <source>an interpreter that is a script itself</source>
        <translation>解释器本身是脚本</translation>
    </message>
    <message>
        <source>cannot be examined</source>
        <translation>无法检查</translation>
    </message>
    <message>
        <source>changed while it was checked</source>
        <translation>检查期间已被更改</translation>
    </message>
    <message>
        <source>its access list lets other users write to it</source>
        <translation>其访问控制列表允许其他用户写入</translation>
    </message>
    <message>
        <source>missing</source>
        <translation>不存在</translation>
    </message>
    <message>
        <source>not a folder</source>
        <translation>不是文件夹</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>不是普通文件</translation>
    </message>
    <message>
        <source>not an absolute path</source>
        <translation>不是绝对路径</translation>
    </message>
    <message>
        <source>not executable</source>
        <translation>不可执行</translation>
    </message>
    <message>
        <source>other users may write to it</source>
        <translation>其他用户可以写入</translation>
    </message>
    <message>
        <source>owned by another user</source>
        <translation>属于其他用户</translation>
    </message>
    <message>
        <source>too many symbolic links</source>
        <translation>符号链接过多</translation>
    </message>
</context>
</TS>
